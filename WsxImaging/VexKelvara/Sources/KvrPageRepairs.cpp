/*
 *  KvrPageRepairs.cpp
 *
 *  Header removal, blank-row removal and the fax stretch (see
 *  KvrPageRepairs.h).
 */
#include "WsxImaging/VexKelvara/Sources/KvrPageRepairs.h"

#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{
constexpr int kHeaderRows = 50;
constexpr int kHeaderMaxObjects = 100;
constexpr int kHeaderMaxSide = 25;
constexpr int kHeaderMinHeight = 5;
constexpr int kMaxGapRows = 40;
constexpr int kMaxGaps = 100;
constexpr int kGapMinBlack = 70;
constexpr int kGapMinSharedPercent = 70;

void whitenRows(tag__IMAGE* image, int first, int last)
{
    first = std::max(first, 0);
    last = std::min(last, image->height - 1);
    for (int y = first; y <= last; ++y)
        KvrFillSpan(KvrRow(image, y), 0, image->width - 1, false);
}

std::int64_t blackInRow(const tag__IMAGE* image, int y)
{
    const std::uint8_t* row = KvrRow(image, y);
    std::int64_t black = 0;
    for (int b = 0; b < image->rowBytes; ++b)
        black += kvrZerosPerByte[row[b]];
    return black;
}

std::int64_t blackInBoth(const tag__IMAGE* image, int a, int b)
{
    const std::uint8_t* rowA = KvrRow(image, a);
    const std::uint8_t* rowB = KvrRow(image, b);
    std::int64_t black = 0;
    for (int i = 0; i < image->rowBytes; ++i)
        black += kvrZerosPerByte[static_cast<std::uint8_t>(rowA[i] | rowB[i])];
    return black;
}

int removeHeader(int handle, int mode, tag_HEADER* header)
{
    tag__IMAGE* image = IMGPTR(handle);
    const tag_RECT band{0, 0, static_cast<std::int16_t>(image->width - 1),
                        static_cast<std::int16_t>(std::min(kHeaderRows, static_cast<int>(image->height)) - 1)};
    std::vector<tag_RECT> taken;
    const int walked = KvrWalkObjects(handle, &band, nullptr, [&](const tag_OBJECT& object) -> int {
        if (static_cast<int>(taken.size()) < kHeaderMaxObjects && object.bottom < kHeaderRows - 1 &&
            object.bottom - object.top + 1 <= kHeaderMaxSide && object.right - object.left + 1 <= kHeaderMaxSide)
            taken.push_back({object.left, object.top, object.right, object.bottom});
        return 0;
    });
    if (walked != 0)
        return walked;

    std::array<int, kHeaderMaxSide> heights{};
    int tallEnough = 0;
    for (const tag_RECT& box : taken)
    {
        const int h = box.bottom - box.top + 1;
        if (h >= kHeaderMinHeight)
            ++tallEnough;
        if (h >= kHeaderMinHeight && h < kHeaderMaxSide)
            ++heights[h];
    }
    const int charHeight = static_cast<int>(std::max_element(heights.begin(), heights.end()) - heights.begin());
    const int topCount = heights[charHeight];
    int baseline = -1;
    if (tallEnough > 5 && topCount > 2 && tallEnough < 5 * topCount)
    {
        std::array<int, kHeaderRows> bottoms{};
        for (const tag_RECT& box : taken)
            if (box.bottom - box.top + 1 == charHeight)
                ++bottoms[box.bottom];
        const auto best = std::max_element(bottoms.begin(), bottoms.end());
        if (*best * 3 > static_cast<int>(taken.size()))
            baseline = static_cast<int>(best - bottoms.begin());
    }
    if (header)
        *header = tag_HEADER{};
    if (baseline < 0)
        return 0;
    if (header)
        *header = tag_HEADER{static_cast<std::int16_t>(baseline), static_cast<std::int16_t>(charHeight)};

    const int bandTop = std::max(baseline - charHeight - 2, 0);
    const int bandBottom = std::min(baseline + 2, kHeaderRows);
    switch (mode & 3)
    {
    case 3:
        whitenRows(image, 0, bandBottom);
        break;
    case 2:
        whitenRows(image, bandTop, bandBottom);
        break;
    case 1:
        for (const tag_RECT& box : taken)
            if (box.top >= bandTop && box.bottom <= bandBottom)
                for (int y = box.top; y <= box.bottom; ++y)
                    KvrFillSpan(KvrRow(image, y), box.left, box.right, false);
        break;
    default:
        break;
    }
    return 1;
}

int removeBlankLines(tag__IMAGE* image)
{
    WhittenRightMargin(image);
    const int height = image->height;
    std::vector<std::int64_t> black(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        black[y] = blackInRow(image, y);
    // Gaps as [first blank row, first row after the gap), found on the page
    // as it came.
    std::vector<std::pair<int, int>> gaps;
    int above = -1;
    for (int y = 0; y < height && static_cast<int>(gaps.size()) < kMaxGaps; ++y)
    {
        if (black[y] == 0)
            continue;
        const int gap = above >= 0 ? y - above - 1 : 0;
        if (gap >= 1 && gap <= kMaxGapRows && black[above] > kGapMinBlack && black[y] > kGapMinBlack &&
            blackInBoth(image, above, y) * 100 > kGapMinSharedPercent * black[above])
            gaps.push_back({above + 1, y});
        above = y;
    }
    if (gaps.empty())
        return 0;
    int write = 0;
    std::size_t next = 0;
    for (int y = 0; y < height; ++y)
    {
        if (next < gaps.size() && y == gaps[next].first)
        {
            y = gaps[next].second - 1; // skip the gap's rows
            ++next;
            continue;
        }
        if (write != y)
            std::memcpy(KvrRow(image, write), KvrRow(image, y), image->rowBytes);
        ++write;
    }
    whitenRows(image, write, height - 1);
    return 1;
}
} // namespace

int _KvrRemoveHeader(int handle, int mode, tag_HEADER* header)
{
    return KvrWorkInPlace(
        handle, [&](int opened) { return removeHeader(opened, mode, header); }, KvrKeptWhenOne);
}

int _KvrRemoveBlankLines(int handle)
{
    const int opened = KvrOpenForWriting(handle);
    if (opened < 0)
        return opened;
    const int result = removeBlankLines(IMGPTR(opened));
    ServerImageClose(handle, opened, result == 1 ? 2 : 1);
    return result;
}

void StretchTwice(const tag__IMAGE* source, tag__IMAGE* dest)
{
    const std::size_t bytes = std::min(source->rowBytes, dest->rowBytes);
    for (int y = 0; y < source->height && 2 * y + 1 < dest->height; ++y)
    {
        std::memcpy(KvrRow(dest, 2 * y), KvrRow(source, y), bytes);
        std::memcpy(KvrRow(dest, 2 * y + 1), KvrRow(source, y), bytes);
    }
}

int _KvrFaxStretch(int handle, int flags)
{
    const int opened = KvrOpenForReading(handle);
    if (opened < 0)
        return opened;
    const tag__IMAGE* source = IMGPTR(opened);
    int result = 0;
    const bool faxPage =
        source->xDpi > 0 && source->yDpi * 100 / source->xDpi >= 40 && source->yDpi * 100 / source->xDpi <= 60;
    if (!(flags & 1) || faxPage)
    {
        result = 2 * source->height > kKvrMaxSide ? KVR_ERR_PARAM : _NewImage(source->width, 2 * source->height);
        if (result > 0)
        {
            tag__IMAGE* dest = IMGPTR(result);
            dest->xDpi = source->xDpi;
            dest->yDpi = static_cast<std::uint16_t>(std::min(2 * source->yDpi, 65535));
            dest->attribute = source->attribute;
            StretchTwice(source, dest);
            WhittenRightMargin(dest);
            Kvr3x3Table steps;
            steps.add(0x030, 0x147, 0x3F);
            const int smoothed = _Kvr3x3ProcessPtr(dest, steps, 0x200);
            if (smoothed < 0)
            {
                _DestroyImage(dest);
                result = smoothed;
            }
        }
    }
    ServerImageClose(handle, opened, 1);
    return result;
}
