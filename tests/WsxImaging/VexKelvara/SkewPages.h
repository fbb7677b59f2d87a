// Synthetic text pages for the skew tests: rows of glyph-like blobs on a
// baseline, turned about the page centre by an inverse-mapping nearest
// neighbour rotation written here (independent of the engine's transform).
#pragma once

#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <random>

namespace enginetest
{
/// A page of text lines turned clockwise (as the viewer sees it) by
/// `degrees`; negative turns counter-clockwise.
inline Picture textPage(int width, int height, double degrees, std::uint32_t seed = 7)
{
    Picture straight(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> glyphWidth(6, 13), glyphHeight(10, 15), gap(2, 5), wordGap(3, 9);
    const int margin = width / 8;
    for (int baseline = height / 8 + 16; baseline < height - height / 8; baseline += 30)
    {
        int x = margin;
        while (x < width - margin - 14)
        {
            const int w = glyphWidth(random), h = glyphHeight(random);
            for (int y = baseline - h; y <= baseline; ++y)
                for (int dx = 0; dx < w; ++dx)
                    if (dx < 2 || dx >= w - 2 || y < baseline - h + 2 || y > baseline - 2)
                        straight.black[y][x + dx] = true;
            x += w + gap(random);
            if (wordGap(random) > 7)
                x += 10;
        }
    }
    if (degrees == 0)
        return straight;
    Picture turned(width, height);
    const double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    const double cx = width / 2.0, cy = height / 2.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const double dx = x - cx, dy = y - cy;
            const int sx = static_cast<int>(std::lround(dx * c + dy * s + cx));
            const int sy = static_cast<int>(std::lround(-dx * s + dy * c + cy));
            if (sx >= 0 && sx < width && sy >= 0 && sy < height)
                turned.black[y][x] = straight.black[sy][sx];
        }
    return turned;
}

/// Leptonica's skew of an engine image, in degrees (its sign is the
/// opposite of the engine's: clockwise pages measure negative), swept over
/// +-10 degrees (pixFindSkew's own sweep stops at 7).
inline double leptonicaSkew(int handle)
{
    const Picture picture = readImage(handle);
    PIX* pix = pixCreate(picture.width, picture.height, 1);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y))
                pixSetPixel(pix, x, y, 1);
    l_float32 angle = 0, confidence = 0;
    pixFindSkewSweepAndSearch(pix, &angle, &confidence, 4, 2, 10.0f, 1.0f, 0.01f);
    pixDestroy(&pix);
    return angle;
}

inline tag_SKEWMEAS filterSkewSettings(std::uint8_t fill = 0x00)
{
    // What the deskew filter asks for: lines across, up-down flag, +-25 degrees.
    return tag_SKEWMEAS{0x11, 249, 80, 0, fill};
}
} // namespace enginetest
