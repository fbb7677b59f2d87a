// Pictures of the engine tests as Leptonica images and back, and a page of
// text-like strokes, for the comparisons with Leptonica's morphology and
// scaling.
#pragma once

#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include <leptonica/allheaders.h>

#include <memory>
#include <random>

namespace enginetest
{
struct PixDeleter
{
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

inline PixPtr toPix(const Picture& picture)
{
    PIX* pix = pixCreate(picture.width, picture.height, 1);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y))
                pixSetPixel(pix, x, y, 1);
    return PixPtr(pix);
}

inline Picture fromPix(PIX* pix)
{
    Picture picture(static_cast<int>(pixGetWidth(pix)), static_cast<int>(pixGetHeight(pix)));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
        {
            l_uint32 value = 0;
            pixGetPixel(pix, x, y, &value);
            picture.black[y][x] = value != 0;
        }
    return picture;
}

/// The first `rows` rows of a picture.
inline Picture topRows(const Picture& picture, int rows)
{
    Picture top(picture.width, rows);
    for (int y = 0; y < rows; ++y)
        top.black[y] = picture.black[y];
    return top;
}

inline long blackCount(const Picture& picture)
{
    long count = 0;
    for (const auto& row : picture.black)
        for (bool black : row)
            count += black;
    return count;
}

/// Lines of glyph-like strokes (vertical stems, bars, a few dots), fixed seed.
inline Picture strokePage(int width, int height, std::uint32_t seed)
{
    Picture picture(width, height);
    std::mt19937 random(seed);
    auto fill = [&](int x0, int y0, int x1, int y1) {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                picture.black[y][x] = true;
    };
    for (int top = 10; top + 30 < height; top += 45)
        for (int x = 10; x + 30 < width;)
        {
            const int glyph = 8 + static_cast<int>(random() % 16);
            fill(x, top, x + 3, top + 28);
            fill(x, top + 12, x + glyph, top + 15);
            if (random() % 2)
                fill(x + glyph - 3, top + static_cast<int>(random() % 10), x + glyph, top + 28);
            if (random() % 5 == 0)
                fill(x + glyph + 2, top + 26, x + glyph + 4, top + 28);
            x += glyph + 5;
        }
    return picture;
}
} // namespace enginetest
