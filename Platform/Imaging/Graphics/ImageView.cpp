#include "Platform/Imaging/Graphics/ImageView.h"

#include "Platform/Imaging/Graphics/Bitmap.h"

namespace platform
{
PixelFormat pixelFormatOf(RowLayout layout)
{
    switch (layout)
    {
    case RowLayout::Gray8:
        return PixelFormat::Gray8;
    case RowLayout::RGB24:
        return PixelFormat::RGB24;
    case RowLayout::RGBX32:
        return PixelFormat::RGBX32;
    case RowLayout::RGBA32:
        return PixelFormat::RGBA32;
    default:
        throw std::invalid_argument("No bitmap layout holds premultiplied R, G, B, A");
    }
}

ImageView viewOf(const Bitmap& bitmap)
{
    RowLayout layout;
    switch (bitmap.getFormat())
    {
    case PixelFormat::Gray8:
        layout = RowLayout::Gray8;
        break;
    case PixelFormat::RGB24:
        layout = RowLayout::RGB24;
        break;
    case PixelFormat::RGBX32:
        layout = RowLayout::RGBX32;
        break;
    case PixelFormat::RGBA32:
        layout = RowLayout::RGBA32;
        break;
    default:
        throw std::invalid_argument("The bitmap's layout needs a conversion before it can be viewed");
    }
    return ImageView(bitmap.getData(), bitmap.getWidth(), bitmap.getHeight(), layout, bitmap.getBytesPerRow());
}
} // namespace platform
