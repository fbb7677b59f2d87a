// Bitonal pages of the filter benchmarks in both forms: a Leptonica pix (1
// bit a pixel, set bit black) and a library page (1-bit grey, set bit white,
// as the decoders make a bitonal page), the ways between them, and the main
// function of the benchmark programs.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "WsxImaging/WsxImageImpl.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace bitonalbench
{
/// Byte `b` of row `line` of a 1-bit pix, the leftmost pixel in bit 7.
inline std::uint8_t pixByte(const l_uint32* line, std::size_t b)
{
    return std::uint8_t(line[b / 4] >> (24 - 8 * (b % 4)));
}

/// The pix as a library page of `dpi`: 1-bit grey rows of (width + 7) / 8
/// bytes, set bit white, marked bitonal.
inline std::shared_ptr<wsximaging::WsxImage> libraryPage(PIX* pix, int dpi = 300)
{
    const std::size_t width = pixGetWidth(pix), height = pixGetHeight(pix);
    const std::size_t rowBytes = (width + 7) / 8;
    auto pixels = std::make_shared<platform::PixelBuffer>(rowBytes * height);
    for (std::size_t y = 0; y < height; ++y)
    {
        const l_uint32* line = pixGetData(pix) + y * std::size_t(pixGetWpl(pix));
        for (std::size_t b = 0; b < rowBytes; ++b)
            (*pixels)[y * rowBytes + b] = std::uint8_t(~pixByte(line, b));
    }
    return std::make_shared<wsximaging::WsxImageImpl>(
        platform::Bitmap::create(width, height, platform::PixelFormat::Gray1, rowBytes, pixels), 0, 0, true, dpi, dpi);
}

/// The bitmap behind a library page.
inline const platform::Bitmap& bitmapOf(const std::shared_ptr<wsximaging::WsxImage>& page)
{
    const auto* impl = dynamic_cast<const wsximaging::WsxImageImpl*>(page.get());
    if (!impl)
        throw std::runtime_error("not a bitmap page");
    return *impl->getBitmap();
}

/// Pixel (x, y) of a 1-bit or 8-bit grey bitmap is black.
inline bool black(const platform::Bitmap& bitmap, std::size_t x, std::size_t y)
{
    const std::uint8_t* row = bitmap.getRow(y);
    if (bitmap.getFormat() == platform::PixelFormat::Gray1)
        return !(row[x / 8] & (0x80 >> (x % 8)));
    if (bitmap.getFormat() == platform::PixelFormat::Gray8)
        return row[x] < 128;
    throw std::runtime_error("not a grey page");
}

/// A new pix of a bitonal library page (1-bit or 8-bit grey).
inline PIX* pixOf(const std::shared_ptr<wsximaging::WsxImage>& page)
{
    const platform::Bitmap& bitmap = bitmapOf(page);
    PIX* pix = pixCreate(int(bitmap.getWidth()), int(bitmap.getHeight()), 1);
    for (std::size_t y = 0; y < bitmap.getHeight(); ++y)
        for (std::size_t x = 0; x < bitmap.getWidth(); ++x)
            if (black(bitmap, x, y))
                pixSetPixel(pix, l_int32(x), l_int32(y), 1);
    return pix;
}

/// Pixels where a library page and a pix of the same size differ; -1 when
/// the sizes differ.
inline long differences(const std::shared_ptr<wsximaging::WsxImage>& page, PIX* pix)
{
    const platform::Bitmap& bitmap = bitmapOf(page);
    if (bitmap.getWidth() != std::size_t(pixGetWidth(pix)) || bitmap.getHeight() != std::size_t(pixGetHeight(pix)))
        return -1;
    long differ = 0;
    for (std::size_t y = 0; y < bitmap.getHeight(); ++y)
        for (std::size_t x = 0; x < bitmap.getWidth(); ++x)
        {
            l_uint32 value = 0;
            pixGetPixel(pix, l_int32(x), l_int32(y), &value);
            differ += black(bitmap, x, y) != (value != 0);
        }
    return differ;
}

/// Runs the benchmarks with the C library's allocator as every program gets
/// it (no mallopt): what the library costs its users. Our pixel memory keeps
/// a few freed large blocks for reuse, the engine its page buffers.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace bitonalbench
