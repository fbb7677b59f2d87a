#include "WsxImaging/BarcodeEngines/BarRegions.h"

#include "InternalCommon/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr int kTile = kBarTile;
constexpr int kMinChanges = 6;
constexpr int kRatio = 3;
constexpr int kBridge = 3;
constexpr int kJoinGap = 6 * kTile;
constexpr int kJoinRounds = 3;
constexpr std::size_t kMaxJoinedRegions = 2048;

struct TileBox
{
    int x0, y0, x1, y1, count;
    std::vector<BarRegion::Tile> tiles;
};

// Clusters of the tiles marked in `mask`, joined 8-connected and across
// gaps of up to kBridge tiles along x (`alongX`) or y.
std::vector<TileBox> clusters(const std::vector<std::uint8_t>& mask, int tw, int th, bool alongX)
{
    std::vector<int> label(mask.size(), -1);
    std::vector<TileBox> boxes;
    std::vector<int> stack;
    for (int start = 0; start < int(mask.size()); ++start)
    {
        if (!mask[std::size_t(start)] || label[std::size_t(start)] >= 0)
            continue;
        const int id = int(boxes.size());
        boxes.push_back({start % tw, start / tw, start % tw, start / tw, 0, {}});
        TileBox& box = boxes.back();
        label[std::size_t(start)] = id;
        stack.push_back(start);
        while (!stack.empty())
        {
            const int i = stack.back();
            stack.pop_back();
            const int cx = i % tw, cy = i / tw;
            ++box.count;
            box.tiles.push_back({cx * kTile, cy * kTile});
            box.x0 = std::min(box.x0, cx), box.x1 = std::max(box.x1, cx);
            box.y0 = std::min(box.y0, cy), box.y1 = std::max(box.y1, cy);
            const int reachX = alongX ? 1 + kBridge : 1, reachY = alongX ? 1 : 1 + kBridge;
            // Tiles whose neighbourhood lies inside the page need no check of
            // each neighbour.
            const bool inside = cx >= reachX && cy >= reachY && cx + reachX < tw && cy + reachY < th;
            for (int dy = -reachY; dy <= reachY; ++dy)
                for (int dx = -reachX; dx <= reachX; ++dx)
                {
                    const int nx = cx + dx, ny = cy + dy;
                    if (!inside && (nx < 0 || ny < 0 || nx >= tw || ny >= th))
                        continue;
                    const std::size_t n = std::size_t(ny) * std::size_t(tw) + std::size_t(nx);
                    if (mask[n] && label[n] < 0)
                    {
                        label[n] = id;
                        stack.push_back(int(n));
                    }
                }
        }
    }
    return boxes;
}
// True when regions `r` and `s` are of one kind and lie one after the other
// across their bars: overlapping by half the shorter along the bars, apart
// across them by at most kJoinGap or half the shorter's length along the
// bars (the inside of a patch's wide bar is a gap as wide as a quarter of
// the bars' length).
bool inLine(const BarRegion& r, const BarRegion& s)
{
    if (r.barsUpright != s.barsUpright)
        return false;
    // Across the bars: x for upright bars; along them: y.
    const bool up = r.barsUpright;
    const int r0 = up ? r.x : r.y, r1 = r0 + (up ? r.width : r.height);
    const int s0 = up ? s.x : s.y, s1 = s0 + (up ? s.width : s.height);
    const int q0 = up ? r.y : r.x, q1 = q0 + (up ? r.height : r.width);
    const int t0 = up ? s.y : s.x, t1 = t0 + (up ? s.height : s.width);
    const int gap = std::max(r0, s0) - std::min(r1, s1);
    const int overlap = std::min(q1, t1) - std::max(q0, t0);
    const int shorter = std::min(q1 - q0, t1 - t0);
    return gap <= std::max(kJoinGap, shorter / 2) && 2 * overlap >= shorter;
}

int root(std::vector<int>& parent, int i)
{
    while (parent[std::size_t(i)] != i)
        i = parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
    return i;
}

// Joins the regions that lie in line (a skewed row of short bars crosses
// tile rows and leaves gaps of tiles with too few changes), in rounds of
// union-find over the pairs that overlap along the bars until a round joins
// nothing; at most
// kJoinRounds rounds, so a busy page costs a bounded number of passes.
void joinInLine(std::vector<BarRegion>& regions)
{
    // Pairs cost the square of the regions: a page of more is noise or
    // stripes, not symbols, and its regions stay as found.
    if (regions.size() > kMaxJoinedRegions)
        return;
    for (int round = 0; round < kJoinRounds; ++round)
    {
        const int n = int(regions.size());
        std::vector<int> parent(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            parent[std::size_t(i)] = i;
        // Regions in line overlap along the bars, so each is compared only
        // with those of its kind that start along the bars before it ends
        // there, taken in the order of their starts.
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            order[std::size_t(i)] = i;
        auto alongStart = [&](int i) {
            const BarRegion& r = regions[std::size_t(i)];
            return r.barsUpright ? r.y : r.x;
        };
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const BarRegion &r = regions[std::size_t(a)], &s = regions[std::size_t(b)];
            if (r.barsUpright != s.barsUpright)
                return r.barsUpright;
            return alongStart(a) != alongStart(b) ? alongStart(a) < alongStart(b) : a < b;
        });
        bool joined = false;
        for (std::size_t p = 0; p < order.size(); ++p)
        {
            const int a = order[p];
            const BarRegion& r = regions[std::size_t(a)];
            const int alongEnd = alongStart(a) + (r.barsUpright ? r.height : r.width);
            for (std::size_t q = p + 1; q < order.size(); ++q)
            {
                const int b = order[q];
                const BarRegion& s = regions[std::size_t(b)];
                if (s.barsUpright != r.barsUpright || alongStart(b) > alongEnd)
                    break;
                if (inLine(r, s) && root(parent, a) != root(parent, b))
                {
                    parent[std::size_t(root(parent, b))] = root(parent, a);
                    joined = true;
                }
            }
        }
        if (!joined)
            return;
        std::vector<BarRegion> merged;
        std::vector<int> index(static_cast<std::size_t>(n), -1);
        for (int i = 0; i < n; ++i)
        {
            const int r = root(parent, i);
            const BarRegion& s = regions[std::size_t(i)];
            if (index[std::size_t(r)] < 0)
            {
                index[std::size_t(r)] = int(merged.size());
                merged.push_back(s);
                continue;
            }
            BarRegion& into = merged[std::size_t(index[std::size_t(r)])];
            const int right = std::max(into.x + into.width, s.x + s.width);
            const int bottom = std::max(into.y + into.height, s.y + s.height);
            into.x = std::min(into.x, s.x), into.y = std::min(into.y, s.y);
            into.width = right - into.x, into.height = bottom - into.y;
            into.tiles.insert(into.tiles.end(), s.tiles.begin(), s.tiles.end());
        }
        regions = std::move(merged);
    }
}
} // namespace

int pageThreshold(const platform::ImageView& page)
{
    std::array<std::size_t, 256> histogram{};
    const std::size_t width = page.width(), height = page.height();
    const std::size_t total = ((height + 3) / 4) * ((width + 3) / 4); // every fourth pixel of every fourth row
    for (std::size_t y = 0; y < height; y += 4)
    {
        const std::uint8_t* row = page.row(y);
        for (std::size_t x = 0; x < width; x += 4)
            ++histogram[row[x]];
    }
    double sum = 0;
    for (int v = 0; v < 256; ++v)
        sum += double(v) * double(histogram[std::size_t(v)]);
    double below = 0, belowSum = 0, best = -1;
    int threshold = 128;
    for (int t = 0; t < 255; ++t)
    {
        below += double(histogram[std::size_t(t)]);
        belowSum += double(t) * double(histogram[std::size_t(t)]);
        const double above = double(total) - below;
        if (below == 0 || above == 0)
            continue;
        const double meanBelow = belowSum / below, meanAbove = (sum - belowSum) / above;
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best)
            best = between, threshold = t + 1;
    }
    return std::clamp(threshold, 60, 200);
}

namespace
{
// The walk's loops over a row are vector code; where the processor has
// AVX2 they take twice the pixels an instruction: the walk is built twice
// and chosen at run time.
[[gnu::always_inline]] inline std::vector<BarRegion> walkBarRegions(const platform::ImageView& page)
{
    if (page.format() != platform::RowLayout::Gray8)
        throw std::invalid_argument("Bar regions are found on grey pages");
    platform::requireAdjacentPixels(page);
    const int width = int(page.width()), height = int(page.height());
    std::vector<BarRegion> regions;
    if (width < 2 * kTile || height < 2 * kTile)
        return regions;
    const std::uint8_t threshold = std::uint8_t(pageThreshold(page));
    const int tw = (width + kTile - 1) / kTile, th = (height + kTile - 1) / kTile;
    std::vector<std::uint16_t> across(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th)), down(across.size());
    // Rows padded to whole tiles; the padding stays light. Changes are added
    // up per column over a tile row's sampled rows (loops the compiler turns
    // into vector code), then per tile once a tile row is done.
    const std::size_t padded = std::size_t(tw) * kTile;
    std::vector<std::uint8_t> dark(padded + 1, 0), above(padded + 1, 0);
    std::vector<std::uint16_t> acrossColumns(padded, 0), downColumns(padded, 0);

    for (int y = 0; y < height; y += 2)
    {
        const std::uint8_t* row = page.row(std::size_t(y));
        std::uint8_t* d = dark.data() + 1; // d[-1] repeats d[0]: no change before the first pixel
        const std::uint8_t* a = above.data() + 1;
        for (int x = 0; x < width; ++x)
            d[x] = row[x] < threshold;
        dark[0] = d[0];
        for (std::size_t x = 0; x < padded; ++x)
            acrossColumns[x] = std::uint16_t(acrossColumns[x] + (d[x] ^ d[std::ptrdiff_t(x) - 1]));
        if (y > 0)
            for (std::size_t x = 0; x < padded; ++x)
                downColumns[x] = std::uint16_t(downColumns[x] + (d[x] ^ a[x]));
        const bool tileRowDone = (y + 2) / kTile != y / kTile || y + 2 >= height;
        if (tileRowDone)
        {
            std::uint16_t* acrossRow = across.data() + std::size_t(y / kTile) * std::size_t(tw);
            std::uint16_t* downRow = down.data() + std::size_t(y / kTile) * std::size_t(tw);
            // The columns start again from zero for the next tile row as
            // they are summed (no second pass over them).
            for (int tx = 0; tx < tw; ++tx)
            {
                unsigned sumAcross = 0, sumDown = 0;
                std::uint16_t* acrossTile = acrossColumns.data() + std::size_t(tx) * kTile;
                std::uint16_t* downTile = downColumns.data() + std::size_t(tx) * kTile;
                for (int k = 0; k < kTile; ++k)
                    sumAcross += acrossTile[k], acrossTile[k] = 0;
                // Changes down the columns count on every second column.
                for (int k = 0; k < kTile; k += 2)
                    sumDown += downTile[k];
                for (int k = 0; k < kTile; ++k)
                    downTile[k] = 0;
                acrossRow[tx] = std::uint16_t(sumAcross);
                downRow[tx] = std::uint16_t(sumDown);
            }
        }
        dark.swap(above);
    }

    std::vector<std::uint8_t> upright(across.size()), lying(across.size());
    for (std::size_t i = 0; i < across.size(); ++i)
    {
        upright[i] = across[i] >= kMinChanges && across[i] >= kRatio * down[i];
        lying[i] = down[i] >= kMinChanges && down[i] >= kRatio * across[i];
    }
    for (bool barsUpright : {true, false})
        for (const TileBox& box : clusters(barsUpright ? upright : lying, tw, th, barsUpright))
        {
            if (box.count < 2)
                continue;
            BarRegion region;
            region.x = box.x0 * kTile;
            region.y = box.y0 * kTile;
            region.width = std::min(width, (box.x1 + 1) * kTile) - region.x;
            region.height = std::min(height, (box.y1 + 1) * kTile) - region.y;
            region.barsUpright = barsUpright;
            region.tiles = box.tiles;
            regions.push_back(region);
        }
    joinInLine(regions);
    return regions;
}
#ifdef WSX_AVX2_LOOPS
__attribute__((target("avx2"))) std::vector<BarRegion> walkBarRegionsAvx2(const platform::ImageView& page)
{
    return walkBarRegions(page);
}
#endif

std::vector<BarRegion> walkBarRegionsPlain(const platform::ImageView& page)
{
    return walkBarRegions(page);
}
} // namespace

std::vector<BarRegion> findBarRegions(const platform::ImageView& page)
{
#ifdef WSX_AVX2_LOOPS
    if (useAvx2())
        return walkBarRegionsAvx2(page);
#endif
    return walkBarRegionsPlain(page);
}
} // namespace barcode
} // namespace wsximaging
