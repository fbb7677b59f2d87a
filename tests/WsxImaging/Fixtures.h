// Images drawn in code and helpers shared by the imaging tests.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/PixelRows.h"
#include "tests/support/PdfFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

namespace fixtures
{
using platform::Bitmap;
using platform::BitmapRef;
using platform::PixelFormat;

/// A folder of its own for a test, removed afterwards.
using ::TempDir;

inline BitmapRef makeBitmap(std::size_t width, std::size_t height, PixelFormat format,
                            const std::function<void(std::size_t x, std::size_t y, std::uint8_t* pixel)>& draw,
                            platform::ColorSpaceRef space = nullptr)
{
    const std::size_t rowBytes = platform::minimalBytesPerRow(format, width);
    auto pixels = std::make_shared<platform::PixelBuffer>(rowBytes * height);
    const std::size_t bits = platform::bitsPerPixel(format);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
        {
            std::uint8_t* row = pixels->data() + y * rowBytes;
            if (bits == 1)
            {
                std::uint8_t bit = 0;
                draw(x, y, &bit);
                if (bit)
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            else
            {
                draw(x, y, row + x * bits / 8);
            }
        }
    return Bitmap::create(width, height, format, rowBytes, std::move(pixels), std::move(space));
}

/// Grey ramp (x + 2y) mod 256.
inline BitmapRef grayRamp(std::size_t width = 37, std::size_t height = 23)
{
    return makeBitmap(width, height, PixelFormat::Gray8,
                      [](std::size_t x, std::size_t y, std::uint8_t* p) { *p = static_cast<std::uint8_t>(x + 2 * y); });
}

/// RGB with independent channels: R = 7x, G = 11y, B = x ^ y.
inline BitmapRef rgbPattern(std::size_t width = 37, std::size_t height = 23)
{
    return makeBitmap(width, height, PixelFormat::RGB24, [](std::size_t x, std::size_t y, std::uint8_t* p) {
        p[0] = static_cast<std::uint8_t>(7 * x);
        p[1] = static_cast<std::uint8_t>(11 * y);
        p[2] = static_cast<std::uint8_t>(x ^ y);
    });
}

/// Checkerboard of 3-pixel squares, 1-bit grey (1 = white), odd width.
inline BitmapRef bitonalChecker(std::size_t width = 37, std::size_t height = 23)
{
    return makeBitmap(width, height, PixelFormat::Gray1,
                      [](std::size_t x, std::size_t y, std::uint8_t* p) { *p = ((x / 3 + y / 3) % 2) ? 1 : 0; });
}

/// A scanned sheet, bitonal (1-bit grey, 1 = white): rows of letter-like
/// strokes with ragged edges, a dark band of uneven width along the left
/// edge (the scanner's lid) and specks of dust; fixed seed.
inline BitmapRef scannedSheet(std::size_t width, std::size_t height)
{
    std::mt19937 random(7);
    std::vector<std::uint8_t> black(width * height, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < 6 + (y / 17) % 3 && x < width; ++x)
            black[y * width + x] = 1;
    for (std::size_t top = 20; top + 12 < height; top += 24)
        for (std::size_t left = 20; left + 10 < width; left += 13)
            if (random() % 7)
                for (std::size_t y = top; y < top + 12; ++y)
                    for (std::size_t x = left; x < left + 9; ++x)
                        black[y * width + x] |= (x - left < 2) || (y - top < 2) || ((random() % 5) == 0);
    for (int i = 0; i < 200; ++i)
        black[(random() % height) * width + random() % width] = 1;
    return makeBitmap(width, height, PixelFormat::Gray1,
                      [&](std::size_t x, std::size_t y, std::uint8_t* p) { *p = !black[y * width + x]; });
}

/// 8-bit palette of 6 colours, index (x + y) mod 6.
inline BitmapRef indexedPattern(std::size_t width = 37, std::size_t height = 23)
{
    std::vector<platform::PaletteEntry> palette = {{255, 0, 0},    {0, 128, 0}, {0, 0, 255},
                                                   {250, 250, 10}, {0, 0, 0},   {255, 255, 255}};
    return makeBitmap(
        width, height, PixelFormat::Indexed8,
        [](std::size_t x, std::size_t y, std::uint8_t* p) { *p = static_cast<std::uint8_t>((x + y) % 6); },
        platform::ColorSpace::createIndexed(palette));
}

/// The pixels of a bitmap as straight RGBA, row after row.
inline std::vector<std::uint8_t> rgbaOf(const Bitmap& bitmap)
{
    std::vector<std::uint8_t> out(bitmap.getWidth() * bitmap.getHeight() * 4);
    const platform::PixelRowReader reader(bitmap);
    for (std::size_t y = 0; y < bitmap.getHeight(); ++y)
        reader.read(y, platform::RowLayout::RGBA32, &out[y * bitmap.getWidth() * 4]);
    return out;
}

/// Largest difference of any channel between two images of one size.
inline int maxDifference(const Bitmap& a, const Bitmap& b)
{
    const std::vector<std::uint8_t> pa = rgbaOf(a), pb = rgbaOf(b);
    int worst = 0;
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i)
        worst = std::max(worst, std::abs(int(pa[i]) - int(pb[i])));
    return worst;
}

inline std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using ::writeFile; // text, from tests/support/TempDir.h

using ::pdfOf; // tests/support/PdfFile.h

inline std::string stream(const std::string& dictionary, const std::string& data)
{
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

/// A PDF of `pages` pages of `pagePoints` x `pagePoints` points that all show
/// one grey image of `side` x `side` pixels (whose bytes are `data`) through
/// one content stream.
inline std::string pdfOfPagesOverOneImage(std::size_t pages, std::size_t pagePoints, std::size_t side,
                                          const std::string& data)
{
    const std::string points = std::to_string(pagePoints);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "", stream("", "q " + points + " 0 0 " + points + " 0 0 cm /Im0 Do Q"),
        stream("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
                   " /ColorSpace /DeviceGray /BitsPerComponent 8",
               data)};
    std::string kids;
    for (std::size_t i = 0; i < pages; ++i)
    {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + points + " " + points +
                          "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdfOf(objects);
}

/// Runs a shell command; its standard output, and its exit status in `status`.
inline std::string run(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    status = pclose(pipe);
    return output;
}

/// Runs a tool that must succeed; what it prints on both outputs, unless
/// standard output is redirected in `command`.
inline std::string runTool(const std::string& command)
{
    int status = 0;
    const std::string output = run("2>&1 " + command, status);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}
} // namespace fixtures
