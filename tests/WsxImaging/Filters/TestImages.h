// Small images drawn in code for the filter tests.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "WsxImaging/WsxImageImpl.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace testimages
{
/// An 8-bit grey bitmap whose pixel (x, y) is value(x, y).
inline platform::BitmapRef gray(std::size_t w, std::size_t h, const std::function<std::uint8_t(int, int)>& value)
{
    auto pixels = std::make_shared<platform::PixelBuffer>(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            (*pixels)[y * w + x] = value(int(x), int(y));
    return platform::Bitmap::create(w, h, platform::PixelFormat::Gray8, w, pixels);
}

struct Rgb
{
    std::uint8_t r, g, b;
};

/// A 32-bit R, G, B, unused bitmap whose pixel (x, y) is value(x, y).
inline platform::BitmapRef rgbx(std::size_t w, std::size_t h, const std::function<Rgb(int, int)>& value)
{
    auto pixels = std::make_shared<platform::PixelBuffer>(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
        {
            const Rgb c = value(int(x), int(y));
            std::uint8_t* p = pixels->data() + (y * w + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    return platform::Bitmap::create(w, h, platform::PixelFormat::RGBX32, w * 4, pixels);
}

/// A 24-bit R, G, B bitmap whose pixel (x, y) is value(x, y), as decoders
/// make colour pages.
inline platform::BitmapRef rgb(std::size_t w, std::size_t h, const std::function<Rgb(int, int)>& value)
{
    auto pixels = std::make_shared<platform::PixelBuffer>(w * h * 3);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
        {
            const Rgb c = value(int(x), int(y));
            std::uint8_t* p = pixels->data() + (y * w + x) * 3;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    return platform::Bitmap::create(w, h, platform::PixelFormat::RGB24, w * 3, pixels);
}

/// A 1-bit bitmap (set bit = white) whose pixel is white when white(x, y).
inline platform::BitmapRef bits(std::size_t w, std::size_t h, const std::function<bool(int, int)>& white)
{
    const std::size_t stride = (w + 7) / 8;
    auto pixels = std::make_shared<platform::PixelBuffer>(stride * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (white(int(x), int(y)))
                (*pixels)[y * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    return platform::Bitmap::create(w, h, platform::PixelFormat::Gray1, stride, pixels);
}

inline std::shared_ptr<wsximaging::WsxImage> image(platform::BitmapRef bitmap, int xdpi = 300, int ydpi = 300,
                                                   bool binary = false, int fileType = 0, int compression = 0)
{
    return std::make_shared<wsximaging::WsxImageImpl>(std::move(bitmap), fileType, compression, binary, xdpi, ydpi);
}

inline const platform::Bitmap& bitmapOf(const std::shared_ptr<wsximaging::WsxImage>& image)
{
    return *std::dynamic_pointer_cast<wsximaging::WsxImageImpl>(image)->getBitmap();
}

/// Channel c of pixel (x, y) of a Gray1, Gray8 or RGBX32 bitmap (grey: c
/// ignored; 1-bit grey answers 0 or 255).
inline int at(const platform::Bitmap& b, int x, int y, int c = 0)
{
    if (b.getFormat() == platform::PixelFormat::Gray1)
        return (b.getRow(std::size_t(y))[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    if (b.getFormat() == platform::PixelFormat::Gray8)
        return b.getRow(std::size_t(y))[x];
    if (b.getFormat() == platform::PixelFormat::RGB24)
        return b.getRow(std::size_t(y))[x * 3 + c];
    return b.getRow(std::size_t(y))[x * 4 + c];
}
} // namespace testimages
