// Grey pages for the MaxiCode reader's tests: a symbol drawn by zint laid on
// a white page at a chosen size and turn (each page pixel the mean of 3 x 3
// points of the drawing), then blurred, noisy or JPEG-compressed as scans
// are.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/ImageView.h"
#include "tests/WsxImaging/BarcodeEngines/MaxiCodeSymbols.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace maxicodetest
{
class GreyPage
{
public:
    GreyPage(int width, int height, std::uint8_t ground = 255)
        : m_Width(width), m_Height(height), m_Pixels(std::size_t(width) * std::size_t(height), ground)
    {
    }

    /// A copy of `view`'s grey pixels.
    explicit GreyPage(const platform::ImageView& view) : GreyPage(int(view.width()), int(view.height()))
    {
        for (int y = 0; y < m_Height; ++y)
        {
            const std::uint8_t* row = view.row(std::size_t(y));
            std::uint8_t* out = &at(0, y);
            for (int x = 0; x < m_Width; ++x)
                out[x] = row[std::size_t(x) * view.pixStride()];
        }
    }

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    std::uint8_t& at(int x, int y) { return m_Pixels[std::size_t(y) * std::size_t(m_Width) + std::size_t(x)]; }
    platform::ImageView view() const
    {
        return platform::ImageView(m_Pixels.data(), std::size_t(m_Width), std::size_t(m_Height),
                                   platform::RowLayout::Gray8);
    }

    /// Lays `symbol` (a grey bitmap, white ground) with its centre at
    /// (`cx`, `cy`), `scale` page pixels to one of its pixels, turned by
    /// `degrees` clockwise; only its dark parts darken the page.
    void lay(const platform::Bitmap& symbol, double cx, double cy, double scale, double degrees)
    {
        const platform::ImageView source = platform::viewOf(symbol);
        const int sw = int(source.width()), sh = int(source.height());
        paintTurned(cx, cy, 0.5 * std::hypot(sw, sh) * scale + 2, scale, degrees, [&](double u, double v) {
            const int iu = int(std::floor(u + sw / 2.0)), iv = int(std::floor(v + sh / 2.0));
            const bool inside = iu >= 0 && iv >= 0 && iu < sw && iv < sh;
            return inside ? 1 - source.row(std::size_t(iv))[std::size_t(iu)] / 255.0 : 0.0;
        });
    }

    /// Draws `modules` itself (round dots in the hexagons, the bullseye's
    /// rings), `moduleWidth` pixels a module, centred at (`cx`, `cy`) and
    /// turned by `degrees` clockwise: for symbols whose modules a test
    /// changed.
    void draw(const wsximaging::barcode::maxicode::ModuleGrid& modules, double cx, double cy, double moduleWidth,
              double degrees)
    {
        using namespace wsximaging::barcode::maxicode;
        auto darkAt = [&modules](double u, double v) {
            const double r = std::hypot(u, v);
            if (r < kBullseyeRadii[5] + 0.2)
                return (r >= kBullseyeRadii[0] && r < kBullseyeRadii[1]) ||
                       (r >= kBullseyeRadii[2] && r < kBullseyeRadii[3]) ||
                       (r >= kBullseyeRadii[4] && r < kBullseyeRadii[5]);
            const int nearRow = int(std::lround(v / 0.8660254037844386)) + 16;
            for (int row = nearRow - 1; row <= nearRow + 1; ++row)
            {
                if (row < 0 || row >= kRows)
                    continue;
                const int column = int(std::lround(u + 14 - (row % 2 ? 0.5 : 0)));
                if (column < 0 || column >= kColumns || moduleBit(row, column) == kNoModule)
                    continue;
                const SymbolPoint centre = moduleCentre(row, column);
                if (std::hypot(u - centre.x, v - centre.y) < 0.48)
                    return modules.dark(row, column);
            }
            return false;
        };
        paintTurned(cx, cy, 24 * moduleWidth, moduleWidth, degrees,
                    [&](double u, double v) { return darkAt(u, v) ? 1.0 : 0.0; });
    }

    /// A 3 x 3 binomial blur (a scanner's soft focus).
    void blur()
    {
        // [1 2 1] along the rows, then along the columns.
        std::vector<int> across(m_Pixels.size());
        for (int y = 0; y < m_Height; ++y)
        {
            const std::uint8_t* row = &at(0, y);
            int* out = &across[std::size_t(y) * std::size_t(m_Width)];
            for (int x = 0; x < m_Width; ++x)
                out[x] = row[std::max(0, x - 1)] + 2 * row[x] + row[std::min(m_Width - 1, x + 1)];
        }
        for (int y = 0; y < m_Height; ++y)
        {
            const int* above = &across[std::size_t(std::max(0, y - 1)) * std::size_t(m_Width)];
            const int* here = &across[std::size_t(y) * std::size_t(m_Width)];
            const int* below = &across[std::size_t(std::min(m_Height - 1, y + 1)) * std::size_t(m_Width)];
            std::uint8_t* out = &at(0, y);
            for (int x = 0; x < m_Width; ++x)
                out[x] = std::uint8_t((above[x] + 2 * here[x] + below[x] + 8) / 16);
        }
    }

    /// Noise of standard deviation `sigma` grey levels (near Gaussian: the
    /// sum of four uniform values; xorshift, fixed seed).
    void noise(double sigma, std::uint32_t seed = 2463534242u)
    {
        // Four bytes sum to 510 on average with a spread of 255 / sqrt(3).
        const double unit = sigma * std::sqrt(3.0) / 255;
        for (std::uint8_t& p : m_Pixels)
        {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const int sum = int(seed & 0xFF) + int((seed >> 8) & 0xFF) + int((seed >> 16) & 0xFF) + int(seed >> 24);
            p = std::uint8_t(std::clamp(int(std::lround(p + (sum - 510) * unit)), 0, 255));
        }
    }

    /// A shadow darkening the page from the left edge (to `depth` grey
    /// levels) to nothing at the right.
    void shade(int depth)
    {
        for (int y = 0; y < m_Height; ++y)
            for (int x = 0; x < m_Width; ++x)
            {
                std::uint8_t& p = at(x, y);
                p = std::uint8_t(std::max(0, int(p) - depth * (m_Width - x) / m_Width));
            }
    }

    /// A scanner's streak: a grey line `width` pixels wide down the page at
    /// `x`.
    void streak(int x, int width, std::uint8_t grey)
    {
        for (int y = 0; y < m_Height; ++y)
            for (int dx = 0; dx < width; ++dx)
                if (x + dx >= 0 && x + dx < m_Width)
                    at(x + dx, y) = std::min(at(x + dx, y), grey);
    }

    /// Through JPEG at `quality` and back (cjpeg and djpeg).
    void jpeg(int quality, const TempDir& dir)
    {
        const std::string pgm = dir.file("page.pgm"), jpg = dir.file("page.jpg"), back = dir.file("back.pgm");
        {
            std::ofstream out(pgm, std::ios::binary);
            out << "P5\n" << m_Width << " " << m_Height << "\n255\n";
            out.write(reinterpret_cast<const char*>(m_Pixels.data()), std::streamsize(m_Pixels.size()));
        }
        run("cjpeg -quality " + std::to_string(quality) + " -grayscale -outfile " + jpg + " " + pgm);
        run("djpeg -pnm -outfile " + back + " " + jpg);
        const platform::BitmapRef decoded = testsupport::readPgm(back);
        const platform::ImageView view = platform::viewOf(*decoded);
        for (int y = 0; y < m_Height; ++y)
            std::copy_n(view.row(std::size_t(y)), m_Width, &at(0, y));
    }

private:
    /// Darkens the pixels within `reach` of (`cx`, `cy`) by the mean of
    /// `darkness` (0 .. 1) at 3 x 3 points of each, taken in the drawing's
    /// own plane: turned back by `degrees`, `scale` page pixels to one unit,
    /// its origin at the centre.
    template <class Darkness>
    void paintTurned(double cx, double cy, double reach, double scale, double degrees, Darkness darkness)
    {
        const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
        for (int y = std::max(0, int(cy - reach)); y < std::min(m_Height, int(cy + reach)); ++y)
            for (int x = std::max(0, int(cx - reach)); x < std::min(m_Width, int(cx + reach)); ++x)
            {
                double sum = 0;
                for (int sy = 0; sy < 3; ++sy)
                    for (int sx = 0; sx < 3; ++sx)
                    {
                        const double px = x - 0.5 + (sx + 0.5) / 3 - cx, py = y - 0.5 + (sy + 0.5) / 3 - cy;
                        sum += darkness((c * px + s * py) / scale, (-s * px + c * py) / scale);
                    }
                std::uint8_t& p = at(x, y);
                p = std::uint8_t(std::lround(p * (1 - sum / 9)));
            }
    }

    int m_Width, m_Height;
    std::vector<std::uint8_t> m_Pixels;
};
} // namespace maxicodetest
