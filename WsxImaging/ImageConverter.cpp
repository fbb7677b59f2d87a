#include "WsxImaging/ImageConverter.h"

#include "WsxImaging/WsxImageImpl.h"

#include <stdexcept>
#include <typeinfo>

namespace wsximaging
{
using platform::BitmapContext;
using platform::BitmapRef;
using platform::ColorSpaceRef;

std::unique_ptr<BitmapContext> ImageConverter::createCompatibleBitmapContext(std::uint8_t*, std::size_t, std::size_t,
                                                                             std::size_t, const ColorSpaceRef&)
{
    throw std::logic_error("not built yet");
}
BitmapRef ImageConverter::createCGImage(const std::uint8_t*, std::size_t, std::size_t, std::size_t,
                                        const ColorSpaceRef&)
{
    throw std::logic_error("not built yet");
}
BitmapRef ImageConverter::createGrayCGImage(const std::uint8_t*, std::size_t, std::size_t)
{
    throw std::logic_error("not built yet");
}
BitmapRef ImageConverter::createGrayCGImage(std::vector<std::uint8_t>&&, std::size_t, std::size_t)
{
    throw std::logic_error("not built yet");
}
std::unique_ptr<BitmapContext> ImageConverter::createImageContextFromCGImage(const BitmapRef&, std::size_t,
                                                                             const ColorSpaceRef&)
{
    throw std::logic_error("not built yet");
}
std::unique_ptr<BitmapContext> ImageConverter::createGrayImageContextFromCGImage(const BitmapRef&)
{
    throw std::logic_error("not built yet");
}
std::vector<std::uint8_t> ImageConverter::convertImageToGrayBuffer(const BitmapRef&)
{
    throw std::logic_error("not built yet");
}
std::vector<std::uint8_t> ImageConverter::convertImageToBinaryBuffer(const BitmapRef&, bool, bool)
{
    throw std::logic_error("not built yet");
}
std::vector<std::uint8_t> ImageConverter::binaryImage2Gray(const std::vector<std::uint8_t>&, std::size_t,
                                                           std::size_t, std::size_t)
{
    throw std::logic_error("not built yet");
}
BitmapRef ImageConverter::getCGImage(const std::shared_ptr<WsxImage>& image)
{
    const auto* impl = dynamic_cast<const WsxImageImpl*>(image.get());
    if (!impl)
        throw std::bad_cast();
    return impl->getBitmap();
}
std::vector<std::vector<std::uint32_t>> ImageConverter::binaryImage2Runs(const std::vector<std::uint8_t>&,
                                                                         std::size_t)
{
    throw std::logic_error("not built yet");
}
std::uint32_t ImageConverter::binaryImage2Runs(std::uint8_t*, std::uint32_t*, std::size_t)
{
    throw std::logic_error("not built yet");
}
std::uint32_t ImageConverter::binaryImage2RunsInternal(std::uint8_t*, std::uint32_t*, std::size_t)
{
    throw std::logic_error("not built yet");
}
void compactBinaryFrom8BitTo1Bit(std::size_t, std::size_t, std::uint8_t*)
{
    throw std::logic_error("not built yet");
}
void invert(std::uint8_t*, std::size_t)
{
    throw std::logic_error("not built yet");
}
} // namespace wsximaging
