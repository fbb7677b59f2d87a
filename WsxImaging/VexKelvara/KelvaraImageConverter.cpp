#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"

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
    // runs outside the engine lock.
    const std::vector<std::uint8_t> packed = ImageConverter::convertImageToBinaryBuffer(bitmap, false, true);
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const std::size_t packedRow = (width + 7) / 8;
    const std::size_t engineRow = packedRow + (packedRow & 1);
    std::vector<std::uint8_t> rows(engineRow * height, 0xFF);
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(rows.data() + y * engineRow, packed.data() + y * packedRow, packedRow);

    KelvaraLib::Session session;
    auto engineImage = KelvaraImage::CreateEmptyImage(static_cast<int>(width), static_cast<int>(height),
                                                      info->xdpi, info->ydpi);
    engineImage->SetImageData(0, rows.data(), static_cast<long>(rows.size()));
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
    int width = 0, height = 0, xDpi = 0, yDpi = 0;
    {
        KelvaraLib::Session session;
        width = image->GetWidth();
        height = image->GetHeight();
        xDpi = image->GetXResolution();
        yDpi = image->GetYResolution();
    }
    std::vector<std::uint8_t> grey = ConvertToGreyImageData(image);
    platform::BitmapRef bitmap = ImageConverter::createGrayCGImage(std::move(grey), static_cast<std::size_t>(width),
                                                                   static_cast<std::size_t>(height));
    return std::make_shared<WsxImageImpl>(std::move(bitmap), 0, 0, true, xDpi, yDpi);
}
} // namespace wsximaging
