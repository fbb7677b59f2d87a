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
} // namespace

std::vector<SymbolWindow> findSymbolWindows(const platform::ImageView& page, int threshold, int maxSide)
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
    std::vector<std::uint16_t> across(tw * th, 0), down(tw * th, 0);
    std::vector<std::uint8_t> dark(width), below(width);

    // Changes between neighbours along rows and columns, counted per tile.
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
        for (std::size_t x = 0; x + 1 < width; ++x)
            across[tileRow + x / kTile] += dark[x] != dark[x + 1];
        if (!last)
            for (std::size_t x = 0; x < width; ++x)
                down[tileRow + x / kTile] += dark[x] != below[x];
        dark.swap(below);
    }

    std::vector<std::uint8_t> busy(tw * th);
    for (std::size_t i = 0; i < busy.size(); ++i)
        busy[i] = across[i] >= kMinChanges && down[i] >= kMinChanges;

    // Clusters of busy tiles (8-neighbourhood), each by its bounding box.
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < busy.size(); ++start)
    {
        if (busy[start] != 1)
            continue;
        std::size_t x0 = start % tw, x1 = x0, y0 = start / tw, y1 = y0;
        busy[start] = 2;
        stack.push_back(start);
        while (!stack.empty())
        {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::size_t cx = i % tw, cy = i / tw;
            x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                {
                    const auto nx = std::ptrdiff_t(cx) + dx, ny = std::ptrdiff_t(cy) + dy;
                    if (nx < 0 || ny < 0 || nx >= std::ptrdiff_t(tw) || ny >= std::ptrdiff_t(th))
                        continue;
                    const std::size_t n = std::size_t(ny) * tw + std::size_t(nx);
                    if (busy[n] == 1)
                    {
                        busy[n] = 2;
                        stack.push_back(n);
                    }
                }
        }
        const int cw = int(x1 - x0 + 1), ch = int(y1 - y0 + 1);
        if (cw < 2 || ch < 2 || cw * kTile > maxSide || ch * kTile > maxSide || cw > 5 * ch || ch > 5 * cw)
            continue;
        // A margin of a quarter of the cluster for the quiet zone.
        const int margin = std::max(kTile, std::max(cw, ch) * kTile / 4);
        const int left = std::max(0, int(x0) * kTile - margin);
        const int top = std::max(0, int(y0) * kTile - margin);
        const int right = std::min(int(width), int(x1 + 1) * kTile + margin);
        const int bottom = std::min(int(height), int(y1 + 1) * kTile + margin);
        windows.push_back({left, top, right - left, bottom - top});
    }
    return windows;
}
} // namespace barcode
} // namespace wsximaging
