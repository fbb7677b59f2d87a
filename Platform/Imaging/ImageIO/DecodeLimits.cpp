#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include "Platform/Imaging/ImageIO/ImageIOError.h"

#include <algorithm>
#include <limits>
#include <string>

namespace platform
{
void DecodeLimits::check(std::uint64_t width, std::uint64_t height, const char* what)
{
    if (width == 0 || height == 0)
        throw ImageIOError(ImageIOError::Kind::Corrupt, std::string(what) + " declares an empty image");
    if (width > maxSide || height > maxSide || width * height > maxPixels)
        throw ImageIOError(ImageIOError::Kind::TooLarge,
                           std::string(what) + " declares an image of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels, beyond the limit of " + std::to_string(maxSide) +
                               " pixels a side and " + std::to_string(maxPixels) + " pixels");
}

std::uint64_t DecodeLimits::filePixelBudget(std::uint64_t fileBytes)
{
    const std::uint64_t perByte = fileBytes > (maxFilePixels - maxPixels) / pixelsPerFileByte
                                      ? maxFilePixels - maxPixels
                                      : fileBytes * pixelsPerFileByte;
    return std::min(maxPixels + perByte, maxFilePixels);
}

void DecodeLimits::checkFile(std::uint64_t pixels, std::size_t imageCount, std::uint64_t fileBytes)
{
    const std::uint64_t budget = filePixelBudget(fileBytes);
    if (pixels > budget)
        throw ImageIOError(ImageIOError::Kind::TooLarge,
                           "The file's " + std::to_string(imageCount) + " images would decode to " +
                               std::to_string(pixels) + " pixels, beyond the " + std::to_string(budget) +
                               " pixels a file of " + std::to_string(fileBytes) + " bytes may decode to");
}
} // namespace platform
