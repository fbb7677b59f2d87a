/*
 *  KvrWhiteOnBlack.cpp
 *
 *  Inversion of white text on black blocks (see KvrWhiteOnBlack.h).
 *
 *    Blocks      keepSolidArea, findBlocks (outer blocks first)
 *    Windows     Window, windowAround, surroundOf, invertBlock
 *    Entry       invertText, _KvrInvertText
 *
 *  Every working image is released on every path (ScratchImage); windows
 *  are clipped to the image with one white pixel of margin, so a block at
 *  the page's edge still has a surround.
 */
#include "WsxImaging/VexKelvara/Sources/KvrWhiteOnBlack.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
constexpr int kCell = 24;

/* An engine image destroyed at the end of the scope. */
class ScratchImage
{
public:
    explicit ScratchImage(int handle) : m_Handle(handle) {}
    ~ScratchImage()
    {
        if (m_Handle > 0)
            _DestroyImage(IMGPTR(m_Handle));
    }
    ScratchImage(const ScratchImage&) = delete;
    ScratchImage& operator=(const ScratchImage&) = delete;
    int handle() const { return m_Handle; }
    tag__IMAGE* image() const { return IMGPTR(m_Handle); }

private:
    int m_Handle;
};

/* Whitens the eroded copy outside the cells within two cells of a solid
 * one (more than 288 black pixels, fewer than 60 vertical run starts);
 * answers whether any cell was solid. */
bool keepSolidArea(tag__IMAGE* eroded)
{
    const int columns = (eroded->width + kCell - 1) / kCell;
    const int rows = (eroded->height + kCell - 1) / kCell;
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(columns) * rows, 0);
    bool any = false;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
        {
            long black = 0, starts = 0;
            const int firstByte = column * kCell / 8;
            const int lastByte = std::min(firstByte + kCell / 8, static_cast<int>(eroded->rowBytes)) - 1;
            for (int y = row * kCell; y < std::min((row + 1) * kCell, static_cast<int>(eroded->height)); ++y)
            {
                const std::uint8_t* pixels = KvrRow(eroded, y);
                const std::uint8_t* above = y > 0 ? KvrRow(eroded, y - 1) : nullptr;
                for (int b = firstByte; b <= lastByte; ++b)
                {
                    black += kvrZerosPerByte[pixels[b]];
                    starts += __builtin_popcount(~pixels[b] & (above ? above[b] : 0xFFu) & 0xFFu);
                }
            }
            if (black > 288 && starts < 60)
            {
                any = true;
                for (int r = std::max(row - 2, 0); r <= std::min(row + 2, rows - 1); ++r)
                    for (int c = std::max(column - 2, 0); c <= std::min(column + 2, columns - 1); ++c)
                        marks[static_cast<std::size_t>(r) * columns + c] = 1;
            }
        }
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (!marks[static_cast<std::size_t>(row) * columns + column])
            {
                const int left = column * kCell;
                const int right = std::min(left + kCell, static_cast<int>(eroded->width)) - 1;
                for (int y = row * kCell; y < std::min((row + 1) * kCell, static_cast<int>(eroded->height)); ++y)
                    KvrFillSpan(KvrRow(eroded, y), left, right, false);
            }
    return any;
}

bool contains(const tag_OBJECT& outer, const tag_OBJECT& inner)
{
    return outer.left + 2 <= inner.left && outer.top + 2 <= inner.top && outer.right - 2 >= inner.right &&
           outer.bottom - 2 >= inner.bottom;
}

/* The blocks of the eroded copy, each after every block that contains it. */
int findBlocks(int eroded, const tag_WHTonBLK& settings, int n, std::vector<tag_OBJECT>& blocks)
{
    const int walked = KvrWalkObjects(eroded, nullptr, nullptr, [&](const tag_OBJECT& object) -> int {
        const long width = object.right - object.left + 1, height = object.bottom - object.top + 1;
        if (object.seedLength >= settings.nMinWidth - 2 * n && width >= settings.nMinWidth - 2 * n &&
            height >= settings.nMinHeight - 2 * n && object.pixels * 100 / (width * height) > 9)
            blocks.push_back(object);
        return 0;
    });
    if (walked != 0)
        return walked;
    // Containment with room to spare is transitive, so a block has fewer
    // containers than any block inside it: sorting by that count puts
    // every container first.
    std::vector<std::pair<int, std::size_t>> order;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        int containers = 0;
        for (const tag_OBJECT& other : blocks)
            containers += contains(other, blocks[i]);
        order.push_back({containers, i});
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<tag_OBJECT> sorted;
    for (const auto& entry : order)
        sorted.push_back(blocks[entry.second]);
    blocks.swap(sorted);
    return 0;
}

/* The window around a block: its edges from the box as the cells lie,
 * clipped to the image with one pixel of margin. */
struct Window
{
    int left, top, width, height;
};

Window windowAround(const tag_OBJECT& block, const tag__IMAGE* image)
{
    auto nearEdge = [](int v) { return ((v < 30 ? v - 53 : v - 31) / kCell) * kCell; };
    auto farEdge = [](int v) { return ((v + 29) / kCell) * kCell + kCell; };
    const int left = std::max(nearEdge(block.left), -1);
    const int top = std::max(nearEdge(block.top), -1);
    const int right = std::min(farEdge(block.right), static_cast<int>(image->width) + 1);
    const int bottom = std::min(farEdge(block.bottom), static_cast<int>(image->height) + 1);
    return {left, top, std::min(right - left, kKvrMaxSide), std::min(bottom - top, kKvrMaxSide)};
}

/* The black pixels of `picture` 8-connected to its top row, drawn into
 * `surround` (white, of the same size); answers their count. */
long surroundOf(const tag__IMAGE* picture, tag__IMAGE* surround)
{
    std::vector<std::pair<int, int>> stack;
    long count = 0;
    auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= picture->width || y >= picture->height)
            return;
        if (!IsBlackPixel(picture, x, y) || IsBlackPixel(surround, x, y))
            return;
        SetBlackPixel(surround, x, y);
        ++count;
        stack.push_back({x, y});
    };
    for (int x = 0; x < picture->width; ++x)
        visit(x, 0);
    while (!stack.empty())
    {
        const auto [x, y] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy)
                    visit(x + dx, y + dy);
    }
    return count;
}

/* 1 when the block was inverted, 0 when it was left, or an error. */
int invertBlock(tag__IMAGE* image, tag__IMAGE* eroded, const tag_OBJECT& block, int n)
{
    if (!IsBlackPixel(image, block.seedFirst, block.seedRow))
        return 0; // an outer block's inversion took it away
    const Window window = windowAround(block, image);
    ScratchImage grown(_NewImage(window.width, window.height));
    ScratchImage page(_NewImage(window.width, window.height));
    ScratchImage surround(_NewImage(window.width, window.height));
    for (const ScratchImage* made : {&grown, &page, &surround})
        if (made->handle() < 0)
            return made->handle();
    // The block's own pixels, grown back by 2n and cut to the page's black:
    // the block with its letters as holes.
    const int moved = _TransferObject(grown.image(), block.left - window.left, block.top - window.top, kKvrOpBlackOr,
                                      eroded, 0, &block);
    if (moved < 0)
        return moved;
    const int fattened = FattenDirect(grown.handle(), 2 * n, 2 * n, 2 * n, 2 * n, 0);
    if (fattened < 0)
        return fattened;
    const int sourceLeft = std::max(window.left, 0), sourceTop = std::max(window.top, 0);
    const int copyWidth = std::min(window.left + window.width, static_cast<int>(image->width)) - sourceLeft;
    const int copyHeight = std::min(window.top + window.height, static_cast<int>(image->height)) - sourceTop;
    _CopyRect(page.image(), sourceLeft - window.left, sourceTop - window.top, image, sourceLeft, sourceTop, copyWidth,
              copyHeight);
    ImagesAND(grown.image(), page.image(), 0, 0);
    const std::int64_t black = KvrCountBlack(grown.image());
    const std::int64_t runs = _VertIntervalsCntPtr(grown.image());
    if (runs == 0 || black / runs < 10)
        return 0;
    _KvrInvertPtr(grown.image(), 1, 0);
    const std::int64_t area = static_cast<std::int64_t>(window.width) * window.height;
    const std::int64_t inside = area - surroundOf(grown.image(), surround.image());
    if (inside <= 0 || inside - black < 200 || black * 100 / inside < 50)
        return 0;
    // White in the surround image is the block with its holes: inverted.
    ImagesXOR(image, surround.image(), window.left, window.top);
    WhittenRightMargin(image);
    return 1;
}

int invertText(int handle, const tag_WHTonBLK& settings)
{
    tag__IMAGE* image = IMGPTR(handle);
    const int n = std::max<int>(settings.nTrim, 1);
    WhittenRightMargin(image);
    if (!ServerDoCallBack(handle, kKvrProgressWhiteOnBlack, 1))
        return KVR_ERR_CANCELLED;
    ScratchImage eroded(DuplicateImagePtr(image));
    if (eroded.handle() < 0)
        return eroded.handle();
    const int trimmed = TrimDirect(eroded.handle(), n, n, n, n, 0);
    if (trimmed < 0)
        return trimmed;
    if (!ServerDoCallBack(handle, kKvrProgressWhiteOnBlack, 2))
        return KVR_ERR_CANCELLED;
    if (!keepSolidArea(eroded.image()))
        return 0;
    if (!ServerDoCallBack(handle, kKvrProgressWhiteOnBlack, 3))
        return KVR_ERR_CANCELLED;
    std::vector<tag_OBJECT> blocks;
    const int found = findBlocks(eroded.handle(), settings, n, blocks);
    if (found < 0)
        return found;
    if (!ServerDoCallBack(handle, kKvrProgressWhiteOnBlack, 4) ||
        !ServerDoCallBack(handle, kKvrProgressWhiteOnBlack, 5))
        return KVR_ERR_CANCELLED;
    int result = 0;
    for (const tag_OBJECT& block : blocks)
    {
        const int inverted = invertBlock(image, eroded.image(), block, n);
        if (inverted < 0)
            return inverted;
        result = std::max(result, inverted);
        if (!ServerDoCallBack(handle, kKvrProgressWhiteOnBlack, 10))
            return KVR_ERR_CANCELLED;
    }
    return result;
}
} // namespace

int _KvrInvertText(int handle, const tag_WHTonBLK* settings, int)
{
    if (!settings)
        return KVR_ERR_PARAM;
    return KvrWorkInPlace(
        handle, [&](int opened) { return invertText(opened, *settings); }, KvrKeptWhenDone);
}
