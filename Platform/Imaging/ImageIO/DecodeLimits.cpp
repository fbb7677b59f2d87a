#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include "Platform/Imaging/ImageIO/ImageIOError.h"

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
} // namespace platform
