#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"

#include "Platform/Imaging/Graphics/PackedBits.h"

#include "WsxImaging/BitonalRows.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/WsxImageImpl.h"

#include <cstring>
#include <typeinfo>

namespace wsximaging
{
std::shared_ptr<KelvaraImage> KelvaraImageConverter::ConvertFromWsxImage(const std::shared_ptr<WsxImage>& image)
{
    return KelvaraImageConverterImpl::ConvertFromWsxImage(image);
}

std::shared_ptr<WsxImage> KelvaraImageConverter::ConvertToWsxImage(const std::shared_ptr<KelvaraImage>& image)
{
    return KelvaraImageConverterImpl::ConvertToWsxImage(image);
}

std::vector<std::uint8_t> KelvaraImageConverter::ConvertToGreyImageData(const std::shared_ptr<KelvaraImage>& image)
{
    return KelvaraImageConverterImpl::ConvertToGreyImageData(image);
}

std::shared_ptr<KelvaraImage> KelvaraImageConverterImpl::ConvertFromWsxImage(const std::shared_ptr<WsxImage>& image)
{
    const auto* bitmapImage = dynamic_cast<const WsxImageImpl*>(image.get());
    if (!bitmapImage)
        throw std::bad_cast();
    const platform::BitmapRef& bitmap = bitmapImage->getBitmap();
    const std::size_t width = bitmap->getWidth(), height = bitmap->getHeight();
    if (width > static_cast<std::size_t>(kKvrMaxSide) || height > static_cast<std::size_t>(kKvrMaxSide))
        throw std::exception();
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    // The rows are written straight into the engine's own buffer, which the
    // engine then takes over: no white fill first, no copy after. A bitonal
    // page keeps its pixels (its rows are the engine's layout but for the
    // row length); any other page is binarised. Both touch only our own
    // memory, so they run outside the engine lock.
    KelvaraRows rows(static_cast<int>(width), static_cast<int>(height));
    if (!packBitonalRows(*bitmap, rows.Row(0), rows.BytesPerRow()))
    {
        const std::vector<std::uint8_t> packed = ImageConverter::convertImageToBinaryBuffer(bitmap, false, true);
        const std::size_t packedRow = (width + 7) / 8;
        for (std::size_t y = 0; y < height; ++y)
            platform::copyPackedRowWhitePadded(packed.data() + y * packedRow, width, rows.Row(static_cast<int>(y)),
                                               rows.BytesPerRow());
    }
    return KelvaraImage::CreateOverRows(std::move(rows), info->xdpi, info->ydpi);
}

std::vector<std::uint8_t> KelvaraImageConverterImpl::ConvertToGreyImageData(const std::shared_ptr<KelvaraImage>& image)
{
    std::vector<std::uint8_t> data;
    int width = 0, height = 0, rowBytes = 0;
    {
        KelvaraLib::Session session;
        width = image->GetWidth();
        height = image->GetHeight();
        rowBytes = image->GetBytesPerRow();
        data = image->GetImageData();
    }
    return ImageConverter::binaryImage2Gray(data, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                            static_cast<std::size_t>(rowBytes));
}

std::shared_ptr<WsxImage> KelvaraImageConverterImpl::ConvertToWsxImage(const std::shared_ptr<KelvaraImage>& image)
{
    if (!image)
        return nullptr;
    int width = 0, height = 0, rowBytes = 0, xDpi = 0, yDpi = 0;
    std::shared_ptr<platform::PixelBuffer> pixels;
    {
        KelvaraLib::Session session;
        width = image->GetWidth();
        height = image->GetHeight();
        rowBytes = image->GetBytesPerRow();
        xDpi = image->GetXResolution();
        yDpi = image->GetYResolution();
        // The engine's rows are the 1-bit grey layout already (set bit
        // white, white padding): one copy into the page's own memory, which
        // is not filled first.
        pixels = platform::makePixelsForOverwrite(image->GetImageDataSize());
        image->GetImageData(pixels->data());
    }
    platform::BitmapRef bitmap =
        platform::Bitmap::create(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                 platform::PixelFormat::Gray1, static_cast<std::size_t>(rowBytes), std::move(pixels));
    return std::make_shared<WsxImageImpl>(std::move(bitmap), 0, 0, true, xDpi, yDpi);
}
} // namespace wsximaging
