#include "WsxImaging/WsxImageImpl.h"

#include "Platform/Imaging/ImageIO/StoredForm.h"
#include "WsxImaging/FileErrors.h"
#include "WsxImaging/ImageConverter.h"

#include <stdexcept>

namespace wsximaging
{
std::shared_ptr<ColorFormat> WsxImageImpl::getColorFormat(const platform::Bitmap& bitmap, bool isBinary)
{
    const platform::ColorSpace& space = *bitmap.getColorSpace();
    const auto bits = static_cast<std::int32_t>(bitmap.getBitsPerComponent());
    const auto components = static_cast<std::int32_t>(space.getNumberOfComponents());
    if (space.getModel() == platform::ColorSpaceModel::Indexed)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricPalette, bits, components);
    if (bits == 8 && components == 3)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricRGB, 8, 3);
    if (bits == 8 && components == 1)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricMinIsWhite, isBinary ? 1 : 8, 1);
    if (bits == 1 && components == 1)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricMinIsWhite, 1, 1);
    throw std::runtime_error("Bitmap layout not supported by the image model");
}

WsxImageImpl::WsxImageImpl(platform::BitmapRef bitmap, int fileType, int compression, bool isBinary, int xdpi, int ydpi)
    : m_Bitmap(std::move(bitmap))
{
    if (!m_Bitmap)
        throw std::invalid_argument("An image needs a bitmap");
    m_ImageInfo = std::make_shared<ImageInfo>(fileType, compression, static_cast<int>(m_Bitmap->getWidth()),
                                              static_cast<int>(m_Bitmap->getHeight()), xdpi, ydpi,
                                              getColorFormat(*m_Bitmap, isBinary));
}

WsxImageImpl::WsxImageImpl(std::shared_ptr<const platform::StoredForm> form, int fileType, int compression, int xdpi,
                           int ydpi)
    : m_DeferredForm(std::move(form)), m_Decoded(false)
{
    if (!m_DeferredForm || m_DeferredForm->coding != platform::StoredForm::Coding::Group4 ||
        !m_DeferredForm->isConsistent())
        throw std::invalid_argument("An image needs a bitmap or a Group 4 form");
    m_ImageInfo = std::make_shared<ImageInfo>(fileType, compression, static_cast<int>(m_DeferredForm->width),
                                              static_cast<int>(m_DeferredForm->height), xdpi, ydpi,
                                              std::make_shared<ColorFormat>(ColorFormat::PhotometricMinIsWhite, 1, 1));
}

WsxImageImpl::~WsxImageImpl() = default;

const platform::BitmapRef& WsxImageImpl::getBitmap() const
{
    if (!m_Decoded.load(std::memory_order_acquire))
        std::call_once(m_DecodeOnce, [this] {
            try
            {
                m_Bitmap = platform::decodeStoredForm(m_DeferredForm);
            }
            catch (const platform::ImageIOError& error)
            {
                // Reported as reading the page would have reported it
                // (-31 when the pixel budget stays taken).
                throw toWsxException(error);
            }
            m_Decoded.store(true, std::memory_order_release);
        });
    return m_Bitmap;
}

std::shared_ptr<const platform::StoredForm> WsxImageImpl::getStoredForm() const
{
    return m_DeferredForm ? m_DeferredForm : m_Bitmap->getStoredForm();
}

bool WsxImageImpl::pixelsDeferred() const
{
    return !m_Decoded.load(std::memory_order_acquire);
}

std::size_t WsxImageImpl::getBytesPerRow() const
{
    // A decoded stored form has rows of whole bytes (decodeStoredForm).
    return m_DeferredForm ? (m_DeferredForm->width + 7) / 8 : m_Bitmap->getBytesPerRow();
}

const std::uint8_t* WsxImageImpl::lockData()
{
    // A second lock before unlocking hands out the same copy.
    if (!m_Locked)
    {
        m_LockedData = getBitmap()->copyData();
        m_Locked = true;
    }
    return m_LockedData.data();
}

void WsxImageImpl::unlockData()
{
    m_LockedData.clear();
    m_LockedData.shrink_to_fit();
    m_Locked = false;
}

std::int64_t WsxImageImpl::getDataLength() const
{
    return m_Locked ? static_cast<std::int64_t>(m_LockedData.size()) : 0;
}

std::shared_ptr<ImageInfo> WsxImageImpl::getImageInfo() const
{
    if (!m_ImageInfo)
        throw std::logic_error("Image without ImageInfo");
    return m_ImageInfo;
}

std::vector<std::vector<std::uint32_t>> WsxImageImpl::getImageAsRuns(bool invert) const
{
    // Inverted: the binarised page complemented, not the inverted page
    // binarised (ImageConverter::convertImageToInkBuffer says why).
    const platform::BitmapRef& bitmap = getBitmap();
    const std::vector<std::uint8_t> packed = invert ? ImageConverter::convertImageToInkBuffer(bitmap)
                                                    : ImageConverter::convertImageToBinaryBuffer(bitmap, false, true);
    return ImageConverter::binaryImage2Runs(packed, bitmap->getWidth());
}
} // namespace wsximaging
