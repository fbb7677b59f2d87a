// Pixel memory of a new bitmap being made, rows without padding: the
// resampling core and the pixel operations write every pixel of it and then
// hand it over to a bitmap without a copy. The memory is not zero-filled.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/ImageView.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace platform
{
struct PixelCanvas
{
    /// Memory for `width` x `height` pixels of `layout`, to be written whole
    /// (its bytes are undefined until then); throws
    /// std::invalid_argument for an empty size or a layout without a bitmap
    /// layout, std::overflow_error when the size does not fit in memory.
    PixelCanvas(std::size_t w, std::size_t h, RowLayout layout) : width(w), height(h), format(pixelFormatOf(layout))
    {
        if (w == 0 || h == 0)
            throw std::invalid_argument("A bitmap needs a width and a height of at least 1");
        if (w > std::numeric_limits<std::size_t>::max() / 4 / h)
            throw std::overflow_error("Bitmap too large");
        stride = w * bytesPerPixel(layout);
        pixels = makePixelsForOverwrite(stride * h);
    }
    std::uint8_t* row(std::size_t y) { return pixels->data() + y * stride; }
    /// The bitmap over the memory; the canvas is empty afterwards.
    BitmapRef finish() { return Bitmap::create(width, height, format, stride, std::move(pixels)); }

    std::size_t width, height, stride = 0;
    PixelFormat format;
    std::shared_ptr<PixelBuffer> pixels;
};
} // namespace platform
