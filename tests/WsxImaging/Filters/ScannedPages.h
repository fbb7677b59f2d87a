// Pages as scanners deliver them, drawn in code for the cleanup and page
// analysis filter tests: the printed matter is drawn bitonal (InkPage: text
// of "b", "o" and "p" glyphs, tables of figures, halftone photographs) and
// then "scanned" into grey with what real scans carry: paper that is not
// white, sensor noise, streaks down the page, the shadow of the sheet's
// edge, a dark surround around a smaller sheet.
#pragma once

#include "tests/WsxImaging/Filters/TestImages.h"
#include "tests/WsxImaging/vexaqa/InkPage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace scannedpages
{
using vexaqatest::InkPage;

/// The page turned clockwise (for the viewer) by `degrees` about its
/// centre, nearest neighbour, on a canvas of its own size.
inline InkPage turnedBy(const InkPage& page, double degrees)
{
    InkPage turned(page.width(), page.height());
    const double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    const double cx = page.width() / 2.0, cy = page.height() / 2.0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
        {
            const double dx = x - cx, dy = y - cy;
            const int sx = int(std::lround(dx * c + dy * s + cx));
            const int sy = int(std::lround(-dx * s + dy * c + cy));
            if (sx >= 0 && sy >= 0 && sx < page.width() && sy < page.height() && page.at(sx, sy))
                turned.set(x, y);
        }
    return turned;
}

/// A photograph printed as a halftone: a 45-degree screen of round dots,
/// `cell` pixels apart, whose size follows a smooth picture (blobs of light
/// and shadow); dots merge where the picture is dark.
inline void drawHalftone(InkPage& page, int left, int top, int right, int bottom, int cell = 6)
{
    const double pitch = cell / std::sqrt(2.0);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
        {
            const double u = (x - left) / double(right - left), v = (y - top) / double(bottom - top);
            // The picture's darkness, 0 to 1.
            const double dark = 0.5 + 0.25 * std::sin(7.0 * u + 2.0 * std::cos(5.0 * v)) +
                                0.2 * std::cos(11.0 * v - 3.0 * u) + 0.05 * std::sin(37.0 * u * v);
            // Distance to the nearest dot centre of the turned lattice.
            const double a = (x + y) / (2.0 * pitch), b = (x - y) / (2.0 * pitch);
            const double da = (a - std::floor(a + 0.5)) * 2.0 * pitch, db = (b - std::floor(b + 0.5)) * 2.0 * pitch;
            const double distance = std::sqrt((da * da + db * db) / 2.0);
            if (distance < 0.62 * cell * std::sqrt(std::clamp(dark, 0.0, 1.0)))
                page.set(x, y);
        }
}

/// A figure 16 x 28 at (x, y), as figures are printed: all of one height,
/// their mass mostly on the right (a "4": a stem on the right, an arm and a
/// bar to the left).
inline void drawFigure(InkPage& page, int x, int y)
{
    page.fill(x + 11, y, x + 15, y + 28);
    page.fill(x, y + 4, x + 3, y + 19);
    page.fill(x, y + 17, x + 16, y + 20);
}

/// A table of figures: ruled rows and columns, numbers of 2 to 5 figures
/// set flush right in each cell, as price lists and accounts are printed.
inline void drawFigureTable(InkPage& page, int left, int top, int right, int bottom, int columns = 5)
{
    std::mt19937 rng(5);
    const int rowHeight = 44, columnWidth = (right - left) / columns;
    for (int y = top; y + rowHeight <= bottom; y += rowHeight)
    {
        page.fill(left, y, left + columns * columnWidth, y + 2);
        for (int c = 0; c < columns; ++c)
        {
            const int figures = 2 + int(rng() % 4);
            for (int f = 0; f < figures; ++f)
                drawFigure(page, left + (c + 1) * columnWidth - 10 - (figures - f) * 20, y + 9);
        }
    }
    for (int c = 0; c <= columns; ++c)
        page.fill(left + c * columnWidth, top, left + c * columnWidth + 2, bottom);
}

/// How a page is scanned into grey.
struct Scan
{
    int paper = 228;          // the sheet's grey
    int ink = 40;             // printed ink
    int noise = 6;            // sensor noise: uniform, +-noise
    std::vector<int> streaks; // first columns of faint streaks down the page
    int streakWidth = 3;
    int streakDarkness = 40; // how much darker than the paper
    int leftShadow = 0;      // depth of the edge shadows (dark at the edge)
    int topShadow = 0;
    // A dark surround around the sheet: its width on each side, its grey.
    int surroundLeft = 0, surroundTop = 0, surroundRight = 0, surroundBottom = 0;
    int surround = 45;
};

/// The grey levels of a scanned page, the sheet and its surround.
struct Scanned
{
    std::vector<std::uint8_t> levels; // row by row
    std::size_t width = 0;
    std::size_t height = 0;
    int at(int x, int y) const { return levels[std::size_t(y) * width + std::size_t(x)]; }
};

inline Scanned scanned(const InkPage& page, const Scan& scan)
{
    Scanned out;
    out.width = std::size_t(page.width() + scan.surroundLeft + scan.surroundRight);
    out.height = std::size_t(page.height() + scan.surroundTop + scan.surroundBottom);
    out.levels.resize(out.width * out.height);
    std::uint32_t state = 12345;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return scan.noise ? int((state >> 16) % unsigned(2 * scan.noise + 1)) - scan.noise : 0;
    };
    for (std::size_t y = 0; y < out.height; ++y)
        for (std::size_t x = 0; x < out.width; ++x)
        {
            const int px = int(x) - scan.surroundLeft, py = int(y) - scan.surroundTop;
            double level = scan.surround;
            if (px >= 0 && py >= 0 && px < page.width() && py < page.height())
            {
                level = page.at(px, py) ? scan.ink : scan.paper;
                for (int s : scan.streaks)
                    if (px >= s && px < s + scan.streakWidth)
                        level -= scan.streakDarkness;
                if (px < scan.leftShadow)
                    level *= 0.3 + 0.7 * px / double(scan.leftShadow);
                if (py < scan.topShadow)
                    level *= 0.3 + 0.7 * py / double(scan.topShadow);
            }
            out.levels[y * out.width + x] = std::uint8_t(std::clamp(int(std::lround(level)) + noise(), 0, 255));
        }
    return out;
}

/// The scanned page as an 8-bit grey image at `dpi`.
inline std::shared_ptr<wsximaging::WsxImage> scannedGrey(const InkPage& page, const Scan& scan, int dpi)
{
    const Scanned s = scanned(page, scan);
    return testimages::image(
        testimages::gray(s.width, s.height, [&](int x, int y) { return std::uint8_t(s.at(x, y)); }), dpi, dpi);
}

/// The same as a colour image: a warm sheet, a bluish dark surround.
inline std::shared_ptr<wsximaging::WsxImage> scannedColour(const InkPage& page, const Scan& scan, int dpi)
{
    const Scanned s = scanned(page, scan);
    const int width = int(s.width), height = int(s.height);
    return testimages::image(
        testimages::rgb(
            s.width, s.height,
            [&](int x, int y) {
                const int v = s.at(x, y);
                if (x < scan.surroundLeft || y < scan.surroundTop || x >= width - scan.surroundRight ||
                    y >= height - scan.surroundBottom)
                    return testimages::Rgb{std::uint8_t(v * 3 / 4), std::uint8_t(v * 3 / 4),
                                           std::uint8_t(std::min(255, v + 10))};
                return testimages::Rgb{std::uint8_t(v), std::uint8_t(v * 97 / 100), std::uint8_t(v * 90 / 100)};
            }),
        dpi, dpi);
}

/// The page as a 1-bit image (as a scanner in black-and-white mode gives
/// it) at `dpi`, with the scan's streaks and shadows black where they are
/// darker than half the paper.
inline std::shared_ptr<wsximaging::WsxImage> scannedBitonal(const InkPage& page, const Scan& scan, int dpi)
{
    const Scanned s = scanned(page, scan);
    return testimages::image(
        testimages::bits(s.width, s.height, [&](int x, int y) { return s.at(x, y) >= scan.paper / 2; }), dpi, dpi,
        true);
}
} // namespace scannedpages
