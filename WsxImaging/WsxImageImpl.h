// The image over a platform bitmap.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "WsxImaging/ImagingApi.h"
#include "WsxImaging/WsxImage.h"

#include <atomic>
#include <mutex>

namespace wsximaging
{
class WSX_IMAGING_API WsxImageImpl : public WsxImage
{
public:
    /// Takes over `bitmap` and describes it with `fileType`, `compression`
    /// and the resolutions. `isBinary` marks a bitonal image: an 8-bit grey
    /// bitmap made with it reports 1 bit per component. Throws
    /// std::invalid_argument for an empty bitmap and std::runtime_error for a
    /// layout the image model does not accept.
    WsxImageImpl(platform::BitmapRef bitmap, int fileType, int compression, bool isBinary, int xdpi, int ydpi);
    /// A bitonal image given by its Group 4 form, checked sound, whose
    /// pixels are decoded when they are first asked for (getBitmap): a page
    /// that is only copied into another file is never decoded.
    WsxImageImpl(std::shared_ptr<const platform::StoredForm> form, int fileType, int compression, int xdpi, int ydpi);
    ~WsxImageImpl() override;

    std::size_t getBytesPerRow() const override;
    const std::uint8_t* lockData() override;
    void unlockData() override;
    std::int64_t getDataLength() const override;
    std::shared_ptr<ImageInfo> getImageInfo() const override;
    std::vector<std::vector<std::uint32_t>> getImageAsRuns(bool invert) const override;

    /// The bitmap behind the image (the image keeps owning it too); decodes
    /// the pixels of an image made from a stored form at the first call
    /// (WsxException -39 or -31 when that fails, as reading the page would).
    const platform::BitmapRef& getBitmap() const;
    /// The coded form the pixels came from, or none; never decodes them.
    std::shared_ptr<const platform::StoredForm> getStoredForm() const;
    /// True while the pixels of an image made from a stored form have not
    /// been decoded.
    bool pixelsDeferred() const;

    /// The colour format of `bitmap`: indexed gives photometric 3; 8-bit with
    /// 3 components RGB (4, 8, 3); 8-bit grey (0, 8, 1), or (0, 1, 1) when
    /// `isBinary`; 1-bit grey (0, 1, 1). Throws std::runtime_error otherwise.
    static std::shared_ptr<ColorFormat> getColorFormat(const platform::Bitmap& bitmap, bool isBinary);

private:
    // Set at construction, or for an image made from a stored form at the
    // first getBitmap (under m_DecodeOnce).
    mutable platform::BitmapRef m_Bitmap;
    std::shared_ptr<const platform::StoredForm> m_DeferredForm;
    mutable std::once_flag m_DecodeOnce;
    mutable std::atomic<bool> m_Decoded{true};
    platform::PixelBuffer m_LockedData;
    bool m_Locked = false;
    std::shared_ptr<ImageInfo> m_ImageInfo;
};
} // namespace wsximaging
