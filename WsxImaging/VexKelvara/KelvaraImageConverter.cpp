#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"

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
    // Binarising is the costly step and touches only our own memory, so it
    // runs outside the engine lock. A bitonal page is packed straight into
    // the engine's rows; it would pass the threshold unchanged.
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const std::size_t packedRow = (width + 7) / 8;
    const std::size_t engineRow = packedRow + (packedRow & 1);
    std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[engineRow * height]); // every byte is written below
    if (packBitonalRows(*bitmap, rows.get(), engineRow))
        fillWhiteHoles(rows.get(), width, height, engineRow);
    else
    {
        const std::vector<std::uint8_t> packed = ImageConverter::convertImageToBinaryBuffer(bitmap, false, true);
        for (std::size_t y = 0; y < height; ++y)
        {
            std::memcpy(rows.get() + y * engineRow, packed.data() + y * packedRow, packedRow);
            std::memset(rows.get() + y * engineRow + packedRow, 0xFF, engineRow - packedRow);
        }
    }

    KelvaraLib::Session session;
    auto engineImage = KelvaraImage::CreateEmptyImage(static_cast<int>(width), static_cast<int>(height),
                                                      info->xdpi, info->ydpi);
    engineImage->SetImageData(0, rows.get(), static_cast<long>(engineRow * height));
    return engineImage;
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
    std::vector<std::uint8_t> rows;
    {
        KelvaraLib::Session session;
        width = image->GetWidth();
        height = image->GetHeight();
        rowBytes = image->GetBytesPerRow();
        xDpi = image->GetXResolution();
        yDpi = image->GetYResolution();
        rows = image->GetImageData();
    }
    // The engine's rows are the 1-bit grey layout already (set bit white,
    // white padding): the page keeps them as they are, an eighth of the
    // memory of grey bytes.
    platform::BitmapRef bitmap = platform::Bitmap::create(
        static_cast<std::size_t>(width), static_cast<std::size_t>(height), platform::PixelFormat::Gray1,
        static_cast<std::size_t>(rowBytes), platform::makePixelsFrom(rows));
    return std::make_shared<WsxImageImpl>(std::move(bitmap), 0, 0, true, xDpi, yDpi);
}
} // namespace wsximaging
