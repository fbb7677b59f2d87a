#include "WsxImaging/BarcodeEngines/ContentAreas.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr std::size_t kBlock = 16;
// The rows of a block that are measured: two neighbours every 4 rows.
constexpr std::size_t kSampledRows[] = {0, 1, 4, 5, 8, 9, 12, 13};
// ZXing takes a block of its own whose pixels span less than this for paper.
constexpr int kPlainSpan = 24;
constexpr unsigned kMinChanges = 4;
// Grain changes between neighbours at least this share of the time.
constexpr unsigned kGrainShareEighths = 3;
constexpr std::size_t kWiden = 2;
// Joining boxes that meet ends after this many rounds (each round a walk
// over the blocks); what is left overlapping is only read twice.
constexpr int kMaxJoinRounds = 32;

enum BlockKind : std::uint8_t
{
    Plain,
    Grain,
    Marked,
    MarkedBothWays,
};

struct BlockGrid
{
    std::size_t across = 0, down = 0;
    std::vector<std::uint8_t> kinds;
};

BlockGrid measureBlocks(const platform::ImageView& picture)
{
    const std::size_t width = picture.width(), height = picture.height();
    BlockGrid grid;
    grid.across = (width + kBlock - 1) / kBlock;
    grid.down = (height + kBlock - 1) / kBlock;
    grid.kinds.assign(grid.across * grid.down, Plain);
    std::vector<std::uint8_t> low(width), high(width), middle(width), bits(width), previous(width);
    std::vector<std::uint8_t> alongAt(width), nearAt(width), farAt(width);
    std::vector<std::uint8_t> spans(grid.across);
    std::vector<unsigned> along(grid.across), downNear(grid.across), downFar(grid.across);
    for (std::size_t by = 0; by < grid.down; ++by)
    {
        std::size_t rows[std::size(kSampledRows)];
        std::size_t rowCount = 0;
        for (std::size_t r : kSampledRows)
            if (by * kBlock + r < height)
                rows[rowCount++] = by * kBlock + r;

        // Each block's span and middle grey.
        std::fill(low.begin(), low.end(), std::uint8_t(255));
        std::fill(high.begin(), high.end(), std::uint8_t(0));
        for (std::size_t i = 0; i < rowCount; ++i)
        {
            const std::uint8_t* row = picture.row(rows[i]);
            for (std::size_t x = 0; x < width; ++x)
            {
                low[x] = std::min(low[x], row[x]);
                high[x] = std::max(high[x], row[x]);
            }
        }
        for (std::size_t bx = 0; bx < grid.across; ++bx)
        {
            const std::size_t x0 = bx * kBlock, x1 = std::min(width, x0 + kBlock);
            const std::uint8_t darkest =
                *std::min_element(low.begin() + std::ptrdiff_t(x0), low.begin() + std::ptrdiff_t(x1));
            const std::uint8_t lightest =
                *std::max_element(high.begin() + std::ptrdiff_t(x0), high.begin() + std::ptrdiff_t(x1));
            spans[bx] = std::uint8_t(lightest - darkest);
            std::fill(middle.begin() + std::ptrdiff_t(x0), middle.begin() + std::ptrdiff_t(x1),
                      std::uint8_t((darkest + lightest + 1) / 2));
        }

        // Changes between neighbours on each side of that grey, counted a
        // column at a time (byte loops the compiler vectorises), then summed
        // a block at a time.
        std::fill(alongAt.begin(), alongAt.end(), std::uint8_t(0));
        std::fill(nearAt.begin(), nearAt.end(), std::uint8_t(0));
        std::fill(farAt.begin(), farAt.end(), std::uint8_t(0));
        std::size_t nearPairs = 0;
        for (std::size_t i = 0; i < rowCount; ++i)
        {
            const std::uint8_t* row = picture.row(rows[i]);
            std::uint8_t* b = bits.data();
            for (std::size_t x = 0; x < width; ++x)
                b[x] = row[x] < middle[x];
            for (std::size_t x = 0; x + 1 < width; ++x)
                alongAt[x] = std::uint8_t(alongAt[x] + (b[x] ^ b[x + 1]));
            if (i > 0)
            {
                const bool near = rows[i] == rows[i - 1] + 1;
                nearPairs += near;
                std::uint8_t* down = near ? nearAt.data() : farAt.data();
                const std::uint8_t* p = previous.data();
                for (std::size_t x = 0; x < width; ++x)
                    down[x] = std::uint8_t(down[x] + (b[x] ^ p[x]));
            }
            bits.swap(previous);
        }
        for (std::size_t bx = 0; bx < grid.across; ++bx)
        {
            const std::size_t x0 = bx * kBlock, x1 = std::min(width, x0 + kBlock);
            unsigned a = 0, n = 0, f = 0;
            // The pair across the block's right edge belongs to neither block.
            for (std::size_t x = x0; x + 1 < x1; ++x)
                a += alongAt[x];
            for (std::size_t x = x0; x < x1; ++x)
                n += nearAt[x], f += farAt[x];
            along[bx] = a, downNear[bx] = n, downFar[bx] = f;
        }

        for (std::size_t bx = 0; bx < grid.across; ++bx)
        {
            std::uint8_t& kind = grid.kinds[by * grid.across + bx];
            if (spans[bx] < kPlainSpan)
                continue;
            const std::size_t blockWidth = std::min(kBlock, width - bx * kBlock);
            const std::size_t pairs = rowCount * (blockWidth - 1) + nearPairs * blockWidth;
            if (pairs > 0 && 8 * (along[bx] + downNear[bx]) >= kGrainShareEighths * pairs)
                kind = Grain;
            else if (along[bx] >= kMinChanges && downNear[bx] + downFar[bx] >= kMinChanges)
                kind = MarkedBothWays;
            else
                kind = Marked;
        }
    }
    return grid;
}

// `mask` widened by `radius` blocks each way.
std::vector<std::uint8_t> widened(const std::vector<std::uint8_t>& mask, std::size_t across, std::size_t down,
                                  std::size_t radius)
{
    std::vector<std::uint8_t> rows(mask.size(), 0), out(mask.size(), 0);
    for (std::size_t y = 0; y < down; ++y)
        for (std::size_t x = 0; x < across; ++x)
            if (mask[y * across + x])
                std::fill(rows.begin() + std::ptrdiff_t(y * across + (x > radius ? x - radius : 0)),
                          rows.begin() + std::ptrdiff_t(y * across + std::min(across, x + radius + 1)), 1);
    for (std::size_t y = 0; y < down; ++y)
    {
        const std::size_t y0 = y > radius ? y - radius : 0, y1 = std::min(down, y + radius + 1);
        for (std::size_t x = 0; x < across; ++x)
            for (std::size_t yy = y0; yy < y1; ++yy)
                if (rows[yy * across + x])
                {
                    out[y * across + x] = 1;
                    break;
                }
    }
    return out;
}

struct BlockBox
{
    std::size_t x0, y0, x1, y1; // blocks, the ends excluded
};

// The boxes of the groups of `mask`, joined while two of them meet.
std::vector<BlockBox> joinedBoxes(const std::vector<std::uint8_t>& mask, std::size_t across)
{
    std::vector<std::uint8_t> filled = mask;
    std::vector<BlockBox> boxes;
    for (int round = 0; round < kMaxJoinRounds; ++round)
    {
        std::vector<std::uint8_t> grouped = filled;
        boxes.clear();
        for (const TileBox& group : tileGroups(grouped, across))
            boxes.push_back(
                {std::size_t(group.x0), std::size_t(group.y0), std::size_t(group.x1) + 1, std::size_t(group.y1) + 1});
        std::vector<std::uint8_t> next(mask.size(), 0);
        for (const BlockBox& box : boxes)
            for (std::size_t y = box.y0; y < box.y1; ++y)
                std::fill(next.begin() + std::ptrdiff_t(y * across + box.x0),
                          next.begin() + std::ptrdiff_t(y * across + box.x1), 1);
        if (next == filled)
            break;
        filled.swap(next);
    }
    return boxes;
}

// Where tiles of kAreaTileSide start between `from` and `to`: as few as
// overlap by kAreaTileOverlap or more, spread evenly, so that a pixel lies
// in at most two of them, or three where three tiles cover less than twice
// their side.
std::vector<std::size_t> tileStarts(std::size_t from, std::size_t to)
{
    const std::size_t side = kAreaTileSide, overlap = kAreaTileOverlap;
    if (to - from <= side)
        return {from};
    const std::size_t count = (to - from - overlap + (side - overlap) - 1) / (side - overlap);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < count; ++i)
        starts.push_back(from + (to - from - side) * i / (count - 1));
    return starts;
}

// The windows of `mask`'s joined boxes (see the header).
std::vector<SymbolWindow> windowsOf(const std::vector<std::uint8_t>& mask, std::size_t across, std::size_t width,
                                    std::size_t height)
{
    std::vector<SymbolWindow> windows;
    auto toWindow = [&](std::size_t bx0, std::size_t by0, std::size_t bx1, std::size_t by1) {
        const std::size_t x0 = bx0 * kBlock, y0 = by0 * kBlock;
        const std::size_t x1 = std::min(width, bx1 * kBlock), y1 = std::min(height, by1 * kBlock);
        return SymbolWindow{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    };
    for (const BlockBox& box : joinedBoxes(mask, across))
    {
        const SymbolWindow whole = toWindow(box.x0, box.y0, box.x1, box.y1);
        if (std::size_t(whole.width) * std::size_t(whole.height) <= kWholeAreaPixels)
        {
            windows.push_back(whole);
            continue;
        }
        const std::size_t x1 = std::size_t(whole.x + whole.width), y1 = std::size_t(whole.y + whole.height);
        for (std::size_t ty : tileStarts(std::size_t(whole.y), y1))
            for (std::size_t tx : tileStarts(std::size_t(whole.x), x1))
            {
                // The tile cut to the marked blocks in it.
                const std::size_t tbx0 = tx / kBlock, tby0 = ty / kBlock;
                const std::size_t tbx1 = std::min(box.x1, (tx + kAreaTileSide + kBlock - 1) / kBlock);
                const std::size_t tby1 = std::min(box.y1, (ty + kAreaTileSide + kBlock - 1) / kBlock);
                std::size_t bx0 = tbx1, by0 = tby1, bx1 = tbx0, by1 = tby0;
                for (std::size_t by = tby0; by < tby1; ++by)
                    for (std::size_t bx = tbx0; bx < tbx1; ++bx)
                        if (mask[by * across + bx])
                        {
                            bx0 = std::min(bx0, bx), bx1 = std::max(bx1, bx + 1);
                            by0 = std::min(by0, by), by1 = std::max(by1, by + 1);
                        }
                if (bx1 <= bx0)
                    continue;
                SymbolWindow cut = toWindow(bx0, by0, bx1, by1);
                // Flush tiles start between blocks: stay within the tile.
                const int left = std::max(cut.x, int(tx)), top = std::max(cut.y, int(ty));
                const int right = std::min(cut.x + cut.width, int(tx) + kAreaTileSide);
                const int bottom = std::min(cut.y + cut.height, int(ty) + kAreaTileSide);
                windows.push_back({left, top, right - left, bottom - top});
            }
    }
    return windows;
}
} // namespace

ContentAreas findContentAreas(const platform::ImageView& picture)
{
    if (picture.format() != platform::RowLayout::Gray8)
        throw std::invalid_argument("Content areas are found on grey pictures");
    platform::requireAdjacentPixels(picture);
    ContentAreas areas;
    if (picture.width() == 0 || picture.height() == 0)
        return areas;
    const BlockGrid grid = measureBlocks(picture);
    const std::size_t across = grid.across, down = grid.down;
    std::vector<std::uint8_t> marked(grid.kinds.size()), bothWays(grid.kinds.size());
    for (std::size_t i = 0; i < grid.kinds.size(); ++i)
    {
        marked[i] = grid.kinds[i] >= Marked;
        bothWays[i] = grid.kinds[i] == MarkedBothWays;
    }
    // A marked block alone is a speck, not part of a symbol.
    for (std::size_t y = 0; y < down; ++y)
        for (std::size_t x = 0; x < across; ++x)
        {
            if (!marked[y * across + x])
                continue;
            bool neighbour = false;
            for (std::size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(down - 1, y + 1) && !neighbour; ++ny)
                for (std::size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(across - 1, x + 1); ++nx)
                    if ((nx != x || ny != y) && grid.kinds[ny * across + nx] >= Marked)
                    {
                        neighbour = true;
                        break;
                    }
            if (!neighbour)
                marked[y * across + x] = bothWays[y * across + x] = 0;
        }
    const std::size_t width = picture.width(), height = picture.height();
    areas.linear = windowsOf(widened(marked, across, down, kWiden), across, width, height);
    areas.matrix = windowsOf(widened(bothWays, across, down, kWiden), across, width, height);
    return areas;
}
} // namespace barcode
} // namespace wsximaging
