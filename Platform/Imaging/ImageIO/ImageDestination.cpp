#include "Platform/Imaging/ImageIO/ImageDestination.h"

#include "Platform/Imaging/ImageIO/CodecSupport.h"

#include <stdexcept>

namespace platform
{
std::unique_ptr<ImageDestination> ImageDestination::createWithFile(const std::string& path,
                                                                   const std::string& typeIdentifier, std::size_t count)
{
    if (typeIdentifier == kTypeIdentifierTIFF)
        return createTiffDestination(path, count);
    if (typeIdentifier == kTypeIdentifierJPEG)
        return createJpegDestination(path);
    if (typeIdentifier == kTypeIdentifierPNG)
        return createPngDestination(path);
    if (typeIdentifier == kTypeIdentifierJPEG2000)
        return createJpeg2000Destination(path);
    if (typeIdentifier == kTypeIdentifierBMP)
        return createBmpDestination(path);
    if (typeIdentifier == kTypeIdentifierGIF)
        return createGifDestination(path);
    if (typeIdentifier == kTypeIdentifierPDF)
        return createPdfDestination(path);
    throw std::invalid_argument("Unknown image type identifier: " + typeIdentifier);
}
} // namespace platform
