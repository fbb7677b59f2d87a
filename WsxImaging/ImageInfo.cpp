/*
 * Builds ImageInfo records and compares them field by field, including the colour formats they
 * point to.
 */
#include "WsxImaging/ImageInfo.h"

#include <stdexcept>

namespace wsximaging
{
// Starts with a colour format so that operator== on a default-built info does not throw.
ImageInfo::ImageInfo() : colorFormat(std::make_shared<ColorFormat>()) {}

ImageInfo::ImageInfo(int fileType, int compression, int width, int height, int xdpi, int ydpi,
                     std::shared_ptr<ColorFormat> colorFormat)
    : compression(compression), fileType(fileType), width(width), height(height), xdpi(xdpi), ydpi(ydpi),
      colorFormat(std::move(colorFormat))
{
}

bool ImageInfo::operator==(const ImageInfo& other) const
{
    if (!colorFormat || !other.colorFormat)
        throw std::logic_error("ImageInfo without a colour format");
    // Compares the pointed-to formats, not the pointers, so two infos holding separate but equal
    // formats are equal.
    return compression == other.compression && fileType == other.fileType && width == other.width &&
           height == other.height && xdpi == other.xdpi && ydpi == other.ydpi && *colorFormat == *other.colorFormat;
}
} // namespace wsximaging
