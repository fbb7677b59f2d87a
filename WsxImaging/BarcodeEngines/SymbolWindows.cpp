#include "WsxImaging/BarcodeEngines/SymbolWindows.h"

#include <algorithm>
#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr int kTile = 16;
constexpr int kMinChanges = 4;
// Bars: on average 1.5 changes a row of a tile, three times those across.
constexpr int kMinBarChanges = 24;
constexpr int kBarRatio = 3;

SymbolWindow toWindow(const TileBox& box, int marginX, int marginY, std::size_t width, std::size_t height,
                      WindowKind kind)
{
    const int left = std::max(0, box.x0 * kTile - marginX);
    const int top = std::max(0, box.y0 * kTile - marginY);
    const int right = std::min(int(width), (box.x1 + 1) * kTile + marginX);
    const int bottom = std::min(int(height), (box.y1 + 1) * kTile + marginY);
    return {left, top, right - left, bottom - top, kind};
}
} // namespace

std::vector<TileBox> tileGroups(std::vector<std::uint8_t>& mask, std::size_t tw)
{
    std::vector<TileBox> boxes;
    std::vector<std::size_t> stack;
    const std::size_t th = mask.size() / tw;
    for (std::size_t start = 0; start < mask.size(); ++start)
    {
        if (mask[start] != 1)
            continue;
        TileBox box{int(start % tw), int(start / tw), int(start % tw), int(start / tw), 0};
        mask[start] = 2;
        stack.push_back(start);
        while (!stack.empty())
        {
            const std::size_t i = stack.back();
            stack.pop_back();
            ++box.count;
            const int cx = int(i % tw), cy = int(i / tw);
            box.x0 = std::min(box.x0, cx), box.x1 = std::max(box.x1, cx);
            box.y0 = std::min(box.y0, cy), box.y1 = std::max(box.y1, cy);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= int(tw) || ny >= int(th))
                        continue;
                    const std::size_t n = std::size_t(ny) * tw + std::size_t(nx);
                    if (mask[n] == 1)
                    {
                        mask[n] = 2;
                        stack.push_back(n);
                    }
                }
        }
        boxes.push_back(box);
    }
    return boxes;
}

std::vector<SymbolWindow> findCandidateWindows(const platform::ImageView& page, int threshold, int maxSide)
{
    if (page.format() != platform::RowLayout::Gray8)
        throw std::invalid_argument("Symbol windows are found on grey pages");
    platform::requireAdjacentPixels(page);
    std::vector<SymbolWindow> windows;
    const std::size_t width = page.width(), height = page.height();
    if (width < 2 || height < 2)
        return windows;
    const std::uint8_t* gray = page.row(0);
    const std::size_t stride = page.rowStride();
    const std::size_t tw = (width + kTile - 1) / kTile, th = (height + kTile - 1) / kTile;
    std::vector<std::uint16_t> across(tw * th, 0), down(tw * th, 0), darkCount(tw * th, 0);
    std::vector<std::uint8_t> dark(width), below(width);

    // Changes between neighbours along rows and columns, and dark pixels,
    // counted per tile.
    for (std::size_t x = 0; x < width; ++x)
        dark[x] = gray[x] < threshold;
    for (std::size_t y = 0; y < height; ++y)
    {
        const std::size_t tileRow = (y / kTile) * tw;
        const bool last = y + 1 == height;
        const std::uint8_t* next = gray + (y + 1) * stride;
        if (!last)
            for (std::size_t x = 0; x < width; ++x)
                below[x] = next[x] < threshold;
        // Tile by tile: a tile's whole row is a fixed count the compiler
        // vectorises; the last tile of the row may be narrower.
        for (std::size_t tx = 0; tx < tw; ++tx)
        {
            const std::size_t x0 = tx * kTile;
            const std::uint8_t* d = dark.data() + x0;
            const std::uint8_t* b = below.data() + x0;
            unsigned changesAcross = 0, changesDown = 0, darkPixels = 0;
            if (x0 + kTile < width)
                for (std::size_t i = 0; i < std::size_t(kTile); ++i)
                {
                    changesAcross += d[i] != d[i + 1];
                    changesDown += d[i] != b[i];
                    darkPixels += d[i];
                }
            else
                for (std::size_t i = 0; x0 + i < width; ++i)
                {
                    changesAcross += x0 + i + 1 < width && d[i] != d[i + 1];
                    changesDown += d[i] != b[i];
                    darkPixels += d[i];
                }
            across[tileRow + tx] += std::uint16_t(changesAcross);
            darkCount[tileRow + tx] += std::uint16_t(darkPixels);
            if (!last)
                down[tileRow + tx] += std::uint16_t(changesDown);
        }
        dark.swap(below);
    }

    std::vector<std::uint8_t> busy(tw * th), barsAcross(tw * th), barsDown(tw * th), darkTiles(tw * th);
    for (std::size_t i = 0; i < busy.size(); ++i)
    {
        busy[i] = across[i] >= kMinChanges && down[i] >= kMinChanges;
        barsAcross[i] = across[i] >= kMinBarChanges && across[i] >= kBarRatio * down[i];
        barsDown[i] = down[i] >= kMinBarChanges && down[i] >= kBarRatio * across[i];
        // Edge tiles are smaller: compare with their real pixel count.
        const std::size_t tx = i % tw, ty = i / tw;
        const std::size_t pixels =
            std::min<std::size_t>(kTile, width - tx * kTile) * std::min<std::size_t>(kTile, height - ty * kTile);
        darkTiles[i] = darkCount[i] * 2 > pixels;
    }

    for (const TileBox& box : tileGroups(busy, tw))
    {
        const int cw = box.width(), ch = box.height();
        if (cw < 2 || ch < 2 || cw * kTile > maxSide || ch * kTile > maxSide || cw > 5 * ch || ch > 5 * cw)
            continue;
        // A margin of a quarter of the cluster for the quiet zone.
        const int margin = std::max(kTile, std::max(cw, ch) * kTile / 4);
        windows.push_back(toWindow(box, margin, margin, width, height, WindowKind::Matrix));
    }
    // Linear symbols: ten modules of quiet zone at either end, a tile along the bars.
    for (const TileBox& box : tileGroups(barsAcross, tw))
        if (box.width() >= 3 && box.width() * kTile <= maxSide && box.height() * kTile <= maxSide)
            windows.push_back(toWindow(box, 2 * kTile, kTile, width, height, WindowKind::BarsAcross));
    for (const TileBox& box : tileGroups(barsDown, tw))
        if (box.height() >= 3 && box.width() * kTile <= maxSide && box.height() * kTile <= maxSide)
            windows.push_back(toWindow(box, kTile, 2 * kTile, width, height, WindowKind::BarsDown));
    // A light-on-dark symbol's own dark quiet zone closes the cluster around it.
    for (const TileBox& box : tileGroups(darkTiles, tw))
        if (box.width() >= 2 && box.height() >= 2 && box.count * 3 >= box.width() * box.height() &&
            box.width() * kTile <= maxSide && box.height() * kTile <= maxSide)
            windows.push_back(toWindow(box, 0, 0, width, height, WindowKind::Dark));
    return windows;
}
} // namespace barcode
} // namespace wsximaging
