// A bitonal page for the page analysis tests: ink is a set bit, rows packed
// from the most significant bit, turned by quarter turns in the test's own
// simple way and handed to the analysis as run lists. Text on it is lines of
// three glyphs that carry their mass as the letters of Latin text do (stem
// on the left, bowl at the bottom right) and stand on one baseline as they
// do: a "b" with an ascender, an "o" of x-height and a "p" with a
// descender, flush left and ragged right.
#pragma once

#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/ImageRuns.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace vexaqatest
{
class InkPage
{
public:
    InkPage(int width, int height, int dpi = 300)
        : m_Width(width), m_Height(height), m_Dpi(dpi), m_RowBytes((width + 7) / 8),
          m_Bits(std::size_t(m_RowBytes) * height, 0)
    {
    }

    int width() const { return m_Width; }
    int height() const { return m_Height; }

    void set(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < m_Width && y < m_Height)
            m_Bits[std::size_t(y) * m_RowBytes + x / 8] |= std::uint8_t(0x80 >> (x % 8));
    }
    bool at(int x, int y) const { return m_Bits[std::size_t(y) * m_RowBytes + x / 8] & (0x80 >> (x % 8)); }
    /// Inclusive of left and top, exclusive of right and bottom.
    void fill(int left, int top, int right, int bottom)
    {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                set(x, y);
    }

    /// The page turned a quarter clockwise.
    InkPage turnedClockwise() const
    {
        InkPage turned(m_Height, m_Width, m_Dpi);
        for (int y = 0; y < m_Height; ++y)
            for (int x = 0; x < m_Width; ++x)
                if (m_Bits[std::size_t(y) * m_RowBytes + x / 8] == 0)
                    x += 7 - x % 8; // a white byte
                else if (at(x, y))
                    turned.set(m_Height - 1 - y, x);
        return turned;
    }
    InkPage turned(int quarters) const
    {
        InkPage page = *this;
        for (int i = 0; i < quarters % 4; ++i)
            page = page.turnedClockwise();
        return page;
    }

    std::vector<std::vector<std::uint32_t>> rowRuns() const
    {
        return wsximaging::ImageConverter::binaryImage2Runs(m_Bits, std::size_t(m_Width));
    }
    /// Row runs only (what the blank test is given).
    std::unique_ptr<wsximaging::ImageRuns> rows() const
    {
        return std::make_unique<wsximaging::ImageRuns>(m_Width, m_Height, m_Dpi, m_Dpi, rowRuns(),
                                                       std::vector<std::vector<std::uint32_t>>{});
    }
    /// Row runs and, as columns, the rows of the page turned clockwise.
    std::unique_ptr<wsximaging::ImageRuns> rowsAndColumns() const
    {
        return std::make_unique<wsximaging::ImageRuns>(m_Width, m_Height, m_Dpi, m_Dpi, rowRuns(),
                                                       turnedClockwise().rowRuns());
    }

private:
    int m_Width;
    int m_Height;
    int m_Dpi;
    int m_RowBytes;
    std::vector<std::uint8_t> m_Bits;
};

// A glyph 20 x 30 at (x, y): a 4-pixel stem, a bowl of 3-pixel strokes.
inline void drawGlyph(InkPage& page, int x, int y)
{
    page.fill(x, y, x + 4, y + 30);
    page.fill(x + 4, y + 14, x + 20, y + 17);
    page.fill(x + 4, y + 27, x + 20, y + 30);
    page.fill(x + 17, y + 14, x + 20, y + 30);
}

enum class Glyph
{
    Ascender, // "b": rows y to y + 30
    XHeight,  // "o": rows y + 14 to y + 30
    Descender // "p": rows y + 14 to y + 40
};

// One glyph of a line whose ascenders start at row y (baseline y + 30);
// `stemOnRight` mirrors it ("d", "o", "q"), so that it carries its mass on
// the right.
inline void drawGlyph(InkPage& page, int x, int y, Glyph glyph, bool stemOnRight = false)
{
    const int stemTop = glyph == Glyph::Ascender ? y : y + 14;
    const int stemBottom = glyph == Glyph::Descender ? y + 40 : y + 30;
    const int stem = stemOnRight ? x + 16 : x;
    const int bowl = stemOnRight ? x : x + 4;
    const int side = stemOnRight ? x : x + 17;
    page.fill(stem, stemTop, stem + 4, stemBottom);
    page.fill(bowl, y + 14, bowl + 16, y + 17);
    page.fill(bowl, y + 27, bowl + 16, y + 30);
    page.fill(side, y + 14, side + 3, y + 30);
}

// The glyphs of prose, about as often as Latin text has them: a third
// ascenders, a tenth descenders.
inline Glyph proseGlyph(std::mt19937& rng)
{
    const unsigned pick = rng() % 20;
    return pick < 7 ? Glyph::Ascender : pick < 9 ? Glyph::Descender : Glyph::XHeight;
}

// Lines 50 rows apart between `top` and `bottom`, each starting at x = 250
// with 45 to 66 glyphs 6 to 14 pixels apart, ending 200 pixels before the
// right edge at the latest. Answers the number of glyphs drawn; stops at
// `limit` glyphs.
inline int drawText(InkPage& page, int top = 300, int bottom = 3208, int limit = 1 << 30)
{
    std::mt19937 rng(11);
    int drawn = 0;
    for (int y = top; y + 40 < bottom && drawn < limit; y += 50)
    {
        const int glyphs = 45 + int(rng() % 22);
        int x = 250;
        for (int g = 0; g < glyphs && x + 20 < page.width() - 200 && drawn < limit; ++g, ++drawn)
        {
            drawGlyph(page, x, y, proseGlyph(rng));
            x += 20 + 6 + int(rng() % 9);
        }
    }
    return drawn;
}

} // namespace vexaqatest
