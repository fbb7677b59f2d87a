// A white page with barcodes written by ZXing's writer at known places.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace testimages
{
/// The number of symbols a barcode filter's result text lists (one "Type"
/// field each).
inline std::size_t countListedSymbols(const std::string& json)
{
    std::size_t found = 0;
    for (std::size_t at = json.find("\"Type\""); at != std::string::npos; at = json.find("\"Type\"", at + 1))
        ++found;
    return found;
}

struct PlacedSymbol
{
    ZXing::BarcodeFormat format;
    std::string text;
    int type;                // the BarcodeType number expected back
    int x, y, width, height; // black extent of the symbol on the page
};

class BarcodePage
{
public:
    BarcodePage(std::size_t width, std::size_t height)
        : m_Width(width), m_Height(height), m_Pixels(std::make_shared<platform::PixelBuffer>(width * height, 255))
    {
    }

    /// Writes `text` as `format`, `module` pixels a module, with its top-left
    /// corner at (x, y); linear symbols get bars `barHeight` pixels high.
    void place(ZXing::BarcodeFormat format, const std::string& text, int type, int x, int y, int module,
               int barHeight = 0)
    {
        const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, 0);
        const bool linear = matrix.height() <= 1 || barHeight > 0;
        const int rows = linear ? barHeight : matrix.height() * module;
        // PDF417 rows are drawn three modules high, as readers expect.
        const int rowScale = format == ZXing::BarcodeFormat::PDF417 ? 3 * module : module;
        const int h = linear ? rows : matrix.height() * rowScale;
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < matrix.width() * module; ++px)
            {
                const int mx = px / module, my = linear ? 0 : py / rowScale;
                if (!matrix.get(mx, my))
                    continue;
                (*m_Pixels)[std::size_t(y + py) * m_Width + std::size_t(x + px)] = 0;
                x0 = std::min(x0, x + px), x1 = std::max(x1, x + px);
                y0 = std::min(y0, y + py), y1 = std::max(y1, y + py);
            }
        m_Symbols.push_back({format, text, type, x0, y0, x1 - x0 + 1, y1 - y0 + 1});
    }

    /// Grey blobs like words of text in a band, to give the readers clutter.
    void text(int x, int y, int width, int lines)
    {
        for (int line = 0; line < lines; ++line)
            for (int wx = x; wx + 60 < x + width; wx += 90 + (line * 37 + wx) % 40)
                for (int py = 0; py < 28; ++py)
                    for (int px = 0; px < 60 + (wx % 3) * 10; ++px)
                        if ((px / 4 + py / 5) % 3 != 0)
                            (*m_Pixels)[std::size_t(y + line * 50 + py) * m_Width + std::size_t(wx + px)] = 20;
    }

    /// Uniform random grey values over a rectangle, like a photograph's grain.
    void texture(int x, int y, int width, int height, unsigned seed = 7)
    {
        std::mt19937 random(seed);
        for (int py = y; py < y + height; ++py)
            for (int px = x; px < x + width; ++px)
                (*m_Pixels)[std::size_t(py) * m_Width + std::size_t(px)] = std::uint8_t(random());
    }

    /// Paper of grey `paper` with uncorrelated grain of up to `spread` levels
    /// either way over a rectangle (a fast generator: pages of tens of
    /// millions of pixels are drawn in the sanitizer build too).
    void grain(int x, int y, int width, int height, int paper, int spread, std::uint32_t seed = 7)
    {
        for (int py = y; py < y + height; ++py)
        {
            std::uint8_t* row = m_Pixels->data() + std::size_t(py) * m_Width;
            for (int px = x; px < x + width; ++px)
            {
                seed = seed * 1664525u + 1013904223u;
                row[px] =
                    std::uint8_t(std::clamp(paper - spread + int((seed >> 16) % unsigned(2 * spread + 1)), 0, 255));
            }
        }
    }

    /// A rectangle of one grey value (a hole in the clutter for a symbol).
    void fill(int x, int y, int width, int height, std::uint8_t value = 255)
    {
        for (int py = y; py < y + height; ++py)
            std::fill_n(m_Pixels->data() + std::size_t(py) * m_Width + std::size_t(x), width, value);
    }

    /// The ink of a rectangle made as light as `ink` (faint print).
    void lighten(int x, int y, int width, int height, std::uint8_t ink)
    {
        for (int py = y; py < y + height; ++py)
            for (int px = x; px < x + width; ++px)
            {
                std::uint8_t& pixel = (*m_Pixels)[std::size_t(py) * m_Width + std::size_t(px)];
                pixel = std::max(pixel, ink);
            }
    }

    /// The text the readers give for the symbol placed last, where it is not
    /// what was written (Codabar without its start and stop characters).
    void readsAs(const std::string& text) { m_Symbols.back().text = text; }

    platform::BitmapRef bitmap() const
    {
        return platform::Bitmap::create(m_Width, m_Height, platform::PixelFormat::Gray8, m_Width, m_Pixels);
    }
    const std::vector<PlacedSymbol>& symbols() const { return m_Symbols; }

    /// The A4 page at 300 dpi with one symbol of each main symbology, none
    /// of the two-dimensional ones at the centre.
    static BarcodePage a4()
    {
        using F = ZXing::BarcodeFormat;
        BarcodePage page(2480, 3508);
        page.place(F::Code128, "WSX-0001-HEADER", 15, 200, 180, 4, 160);
        page.place(F::EAN13, "9780201379624", 2, 1500, 200, 4, 220);
        page.text(200, 600, 2000, 4);
        page.place(F::QRCode, "https://example.test/page?id=42", 40, 250, 900, 10);
        page.place(F::DataMatrix, "DM-PAGE-7", 38, 1700, 1150, 12);
        page.text(200, 1700, 2000, 3);
        page.place(F::PDF417, "PDF417 sample line 123", 31, 300, 2100, 4);
        page.place(F::Aztec, "AZTEC-PAGE-3", 37, 1650, 2750, 10);
        page.text(200, 3250, 2000, 2);
        return page;
    }

private:
    std::size_t m_Width, m_Height;
    std::shared_ptr<platform::PixelBuffer> m_Pixels;
    std::vector<PlacedSymbol> m_Symbols;
};
} // namespace testimages
