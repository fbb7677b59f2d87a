// The page both engine benchmarks work on: an A4 bitonal page at 300 dpi
// drawn in code (lines of text-like strokes, a black border strip and
// specks, fixed seed), as an engine image and as a Leptonica pix, and a
// pixel comparison of the two.
#pragma once

#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <random>
#include <vector>

namespace enginebench
{
constexpr int kWidth = 2480, kHeight = 3508;

/// The page as black (true) pixels.
inline const std::vector<std::vector<bool>>& page()
{
    static const std::vector<std::vector<bool>> black = [] {
        std::vector<std::vector<bool>> p(kHeight, std::vector<bool>(kWidth, false));
        std::mt19937 random(42);
        auto fill = [&](int x0, int y0, int x1, int y1) {
            for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
                for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x)
                    p[y][x] = true;
        };
        fill(0, 0, 40, kHeight);
        for (int line = 0; line < 70; ++line)
        {
            const int top = 150 + line * 47;
            for (int x = 200; x < 2300;)
            {
                const int glyph = 10 + static_cast<int>(random() % 18);
                fill(x, top, x + 3, top + 30);
                fill(x, top + 14, x + glyph, top + 17);
                if (random() % 2)
                    fill(x + glyph - 3, top + (random() % 2) * 10, x + glyph, top + 30);
                x += glyph + 4 + ((random() % 7 == 0) ? 18 : 0);
            }
        }
        for (int speck = 0; speck < 3000; ++speck)
        {
            const int x = static_cast<int>(random() % kWidth), y = static_cast<int>(random() % kHeight);
            fill(x, y, x + 1 + static_cast<int>(random() % 3), y + 1 + static_cast<int>(random() % 3));
        }
        return p;
    }();
    return black;
}

/// Keeps the engine started for the whole run.
struct EngineUse
{
    EngineUse() { KelvaraLib::Instance().Initialize(); }
};

/// A page as black (true) pixels, kWidth x kHeight.
using Page = std::vector<std::vector<bool>>;

/// A comb page: bands of three rows, a row of one-pixel teeth on every
/// second column, a black row joining them, a white row. Every tooth starts
/// as an object of its own and all 1,240 of a band merge in its black row.
inline const Page& combPage()
{
    static const Page black = [] {
        Page p(kHeight, std::vector<bool>(kWidth, false));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                p[y][x] = y % 3 == 1 || (y % 3 == 0 && x % 2 == 0);
        return p;
    }();
    return black;
}

/// A page of pixels black with probability one half (fixed seed): about as
/// many runs as the comb page, merging in no order.
inline const Page& randomPage()
{
    static const Page black = [] {
        Page p(kHeight, std::vector<bool>(kWidth, false));
        std::mt19937 random(11);
        for (auto& row : p)
            for (int x = 0; x < kWidth; ++x)
                row[x] = (random() & 1) != 0;
        return p;
    }();
    return black;
}

inline int newEnginePage(const Page& black = page())
{
    static EngineUse use;
    const int handle = KVR_NewImageWH(kWidth, kHeight);
    tag__IMAGE* image = IMGPTR(handle);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (black[y][x])
                image->bits[static_cast<std::size_t>(y) * image->rowBytes + x / 8] &=
                    static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    return handle;
}

inline PIX* newLeptonicaPage(const Page& black = page())
{
    PIX* pix = pixCreate(kWidth, kHeight, 1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (black[y][x])
                pixSetPixel(pix, x, y, 1);
    return pix;
}

/// Leptonica's page of an engine image.
inline PIX* leptonicaPageOf(int handle)
{
    const tag__IMAGE* image = IMGPTR(handle);
    PIX* pix = pixCreate(image->width, image->height, 1);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (!(image->bits[static_cast<std::size_t>(y) * image->rowBytes + x / 8] & (0x80 >> (x % 8))))
                pixSetPixel(pix, x, y, 1);
    return pix;
}

/// Differing pixels of the first `rows` rows of an engine image and a pix
/// of the same size (-1 when the sizes differ).
inline long differences(int handle, PIX* pix, int rows)
{
    const tag__IMAGE* image = IMGPTR(handle);
    if (image->width != static_cast<int>(pixGetWidth(pix)) || image->height != static_cast<int>(pixGetHeight(pix)))
        return -1;
    long differ = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image->width; ++x)
        {
            l_uint32 value = 0;
            pixGetPixel(pix, x, y, &value);
            const bool black =
                !(image->bits[static_cast<std::size_t>(y) * image->rowBytes + x / 8] & (0x80 >> (x % 8)));
            differ += black != (value != 0);
        }
    return differ;
}

} // namespace enginebench
