/*
 *  KvrRuns.cpp
 *
 *  Runs, segments, widening and thinning, histogram; the area operations
 *  are in KvrAreaOps.cpp. See KvrRuns.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
/* 64 pixels of a row from byte 8 x `word` on, the leftmost pixel in the
 * most significant bit; bytes past `bytes` read as white. */
inline std::uint64_t loadWord(const std::uint8_t* row, int bytes, int word)
{
    const int at = word * 8;
    std::uint64_t value;
    if (at + 8 <= bytes)
    {
        std::memcpy(&value, row + at, 8);
        return __builtin_bswap64(value);
    }
    value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | (at + i < bytes ? row[at + i] : 0xFFu);
    return value;
}

/* Mask of the bits of word `word` that lie in pixels [first, end). */
inline std::uint64_t wordMask(int word, int first, int end)
{
    const int lo = word * 64;
    const int from = std::max(first - lo, 0), to = std::min(end - lo, 64);
    if (from >= to)
        return 0;
    const std::uint64_t high = from == 0 ? ~0ULL : ~0ULL >> from;
    const std::uint64_t low = to == 64 ? ~0ULL : ~(~0ULL >> to);
    return high & low;
}
} // namespace

int _ExtractSegmentIntervals(const std::uint8_t* row, int rowBytes, int first, int end, tagScanline* list, int value)
{
    list->runs.clear();
    first = std::max(first, 0);
    end = std::min(end, rowBytes * 8);
    if (first >= end)
        return 0;
    int open = -1;
    const int lastWord = (end - 1) >> 6;
    for (int w = first >> 6; w <= lastWord; ++w)
    {
        std::uint64_t bits = ~loadWord(row, rowBytes, w) & wordMask(w, first, end);
        const int base = w * 64;
        if (open >= 0)
        {
            if (bits >> 63)
            {
                const int ones = ~bits == 0 ? 64 : __builtin_clzll(~bits);
                if (ones == 64)
                    continue;
                list->runs.push_back({open, base + ones - 1, value});
                open = -1;
                bits &= ~0ULL >> ones;
            }
            else
            {
                list->runs.push_back({open, base - 1, value});
                open = -1;
            }
        }
        while (bits)
        {
            const int start = __builtin_clzll(bits);
            const std::uint64_t shifted = bits << start;
            const int ones = ~shifted == 0 ? 64 - start : __builtin_clzll(~shifted);
            if (start + ones >= 64)
            {
                open = base + start;
                break;
            }
            list->runs.push_back({base + start, base + start + ones - 1, value});
            bits &= ~0ULL >> (start + ones);
        }
    }
    if (open >= 0)
        list->runs.push_back({open, end - 1, value});
    return list->count();
}

int _ExtractIntervals(const tag__IMAGE* image, int first, int end, int rowIndex, tagScanline* list)
{
    if (rowIndex < 0 || rowIndex >= image->height)
    {
        list->runs.clear();
        return 0;
    }
    return _ExtractSegmentIntervals(KvrRow(image, rowIndex), image->rowBytes, first, std::min<int>(end, image->width),
                                    list, rowIndex);
}

int _ExtractIntervalsMasked(const tag__IMAGE* image, int first, int end, int rowIndex, tagScanline* list,
                            const TagImageMask* mask, std::uint8_t* scratch)
{
    if (!mask)
        return _ExtractIntervals(image, first, end, rowIndex, list);
    list->runs.clear();
    std::memcpy(scratch, KvrRow(image, rowIndex), image->rowBytes);
    if (!MaskLine(scratch, mask, rowIndex, image->rowBytes))
        return 1;
    return _ExtractSegmentIntervals(scratch, image->rowBytes, first, std::min<int>(end, image->width), list, rowIndex);
}

std::vector<tagScanline> _ExtractRectIntervals(const tag__IMAGE* image, const tag_RECT* rect)
{
    tag_RECT area = *rect;
    CorrectRectPtr(image, &area);
    std::vector<tagScanline> lists(static_cast<std::size_t>(std::max(area.bottom - area.top + 1, 0)));
    for (int y = area.top; y <= area.bottom; ++y)
        _ExtractIntervals(image, area.left, area.right + 1, y, &lists[y - area.top]);
    return lists;
}

void KvrFillSpan(std::uint8_t* row, int first, int last, bool black)
{
    if (first > last)
        return;
    const int firstByte = first >> 3, lastByte = last >> 3;
    const std::uint8_t headMask = static_cast<std::uint8_t>(0xFFu >> (first & 7));
    const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFFu << (7 - (last & 7)));
    if (firstByte == lastByte)
    {
        const std::uint8_t mask = headMask & tailMask;
        row[firstByte] = black ? (row[firstByte] & ~mask) : (row[firstByte] | mask);
        return;
    }
    row[firstByte] = black ? (row[firstByte] & ~headMask) : (row[firstByte] | headMask);
    if (lastByte - firstByte > 1)
        std::memset(row + firstByte + 1, black ? 0x00 : 0xFF, static_cast<std::size_t>(lastByte - firstByte - 1));
    row[lastByte] = black ? (row[lastByte] & ~tailMask) : (row[lastByte] | tailMask);
}

void _DrawInterval(tag__IMAGE* image, const tagInterval* run, int mode)
{
    if ((mode != 0 && mode != 1) || run->row < 0 || run->row >= image->height)
        return;
    const int first = std::max(run->first, 0), last = std::min<int>(run->last, image->width - 1);
    KvrFillSpan(KvrRow(image, run->row), first, last, mode == 1);
}

void _DrawIntervalExt(tag__IMAGE* image, int first, int last, int row, int mode)
{
    const tagInterval run{first, last, row};
    _DrawInterval(image, &run, mode);
}

int GetSegmentLeftPixel(const std::uint8_t* row, int first, int end)
{
    for (int x = first; x < end; ++x)
        if (!(row[x >> 3] & (0x80 >> (x & 7))))
            return x;
    return -1;
}

int GetSegmentRightPixel(const std::uint8_t* row, int first, int end)
{
    for (int x = end - 1; x >= first; --x)
        if (!(row[x >> 3] & (0x80 >> (x & 7))))
            return x;
    return -1;
}

std::int64_t GetSegmentWeight(const std::uint8_t* row, int first, int end)
{
    std::int64_t black = 0;
    for (long b = first >> 3; first < end && b <= (end - 1) >> 3; ++b)
        black += kvrZerosPerByte[row[b] | static_cast<std::uint8_t>(~KvrSpanMask(b, first, end))];
    return black;
}

namespace
{
/* The image's black runs widened into a new image (its handle in
 * `widened`); the image itself is left as it is. 1, -4, -1 or -42. */
int widenedCopy(int handle, int left, int right, int up, int down, int cross, int& widened)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    if (left < 0 || right < 0 || up < 0 || down < 0)
        return KVR_ERR_PARAM;
    const tag__IMAGE* image = IMGPTR(handle);
    const int scratch = DuplicateImagePtr(image);
    if (scratch < 0)
        return scratch;
    tag__IMAGE* copy = IMGPTR(scratch);
    KvrProgressScope progress(handle);
    tagScanline list;
    const int width = image->width, height = image->height;
    for (int y = 0; y < height; ++y)
    {
        if (y > 0 && y % 512 == 0 && !ServerDoCallBack(handle, kKvrProgressFatten, 1))
        {
            _DestroyImage(copy);
            return KVR_ERR_CANCELLED;
        }
        _ExtractIntervals(image, 0, width, y, &list);
        for (const tagInterval& run : list.runs)
        {
            const int first = std::max(run.first - left, 0), last = std::min(run.last + right, width - 1);
            if (left || right)
                KvrFillSpan(KvrRow(copy, y), first, last, true);
            const int spanFirst = cross ? run.first : first, spanLast = cross ? run.last : last;
            for (int r = std::max(y - up, 0); r < y; ++r)
                KvrFillSpan(KvrRow(copy, r), spanFirst, spanLast, true);
            for (int r = y + 1; r <= std::min(y + down, height - 1); ++r)
                KvrFillSpan(KvrRow(copy, r), spanFirst, spanLast, true);
        }
    }
    widened = scratch;
    return 1;
}

/* The image takes the pixels of the widened copy, which goes. */
void takeWidened(int handle, int widened)
{
    tag__IMAGE* copy = IMGPTR(widened);
    SubstituteImagePtr(IMGPTR(handle), copy);
    _DestroyImage(copy);
}

/* FattenFast's kinds as FattenDirect's amounts; false for a kind that
 * changes nothing. */
bool fastKind(int n, int kind, int (&amounts)[5])
{
    switch (kind)
    {
    case 1:
        amounts[0] = amounts[1] = n, amounts[2] = amounts[3] = amounts[4] = 0;
        return true;
    case 2:
        amounts[2] = amounts[3] = n, amounts[0] = amounts[1] = amounts[4] = 0;
        return true;
    case 3:
    case 7:
        amounts[0] = amounts[1] = amounts[2] = amounts[3] = n;
        amounts[4] = kind == 3 ? 1 : 0;
        return true;
    default:
        return false;
    }
}
} // namespace

int FattenDirect(int handle, int left, int right, int up, int down, int cross)
{
    int widened = 0;
    const int result = widenedCopy(handle, left, right, up, down, cross, widened);
    if (result == 1)
        takeWidened(handle, widened); // a cancel left the image as it was
    return result;
}

int FattenFast(int handle, int n, int kind)
{
    int a[5];
    if (!fastKind(n, kind, a))
        return _CheckImage(handle, 3) ? 1 : KVR_ERR_HANDLE;
    return FattenDirect(handle, a[0], a[1], a[2], a[3], a[4]);
}

int TrimDirect(int handle, int left, int right, int up, int down, int cross)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* image = IMGPTR(handle);
    _KvrInvertPtr(image, 1, 0);
    const int result = FattenDirect(handle, left, right, up, down, cross);
    _KvrInvertPtr(image, 1, 0); // inverted back on every path
    return result;
}

int TrimFast(int handle, int n, int kind)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* image = IMGPTR(handle);
    const bool reports = image->width >= 513 && image->height >= 513;
    if (reports && !ServerDoCallBack(handle, kKvrProgressFatten, 3))
        return KVR_ERR_CANCELLED;
    int a[5];
    if (!fastKind(n, kind, a))
        return 1;
    // The white of the inverted image is widened into a copy; the image is
    // inverted back before the last report, so a cancel there leaves it
    // as it was, and only then takes the trimmed pixels.
    int widened = 0;
    _KvrInvertPtr(image, 1, 0);
    const int result = widenedCopy(handle, a[0], a[1], a[2], a[3], a[4], widened);
    _KvrInvertPtr(image, 1, 0);
    if (result < 0)
        return result;
    if (reports && !ServerDoCallBack(handle, kKvrProgressFatten, 4))
    {
        DeleteImageLocal(widened);
        return KVR_ERR_CANCELLED;
    }
    _KvrInvertPtr(IMGPTR(widened), 1, 0);
    takeWidened(handle, widened);
    return 1;
}

int RepairSurrounding(int handle, int maskHandle, int n)
{
    if (!_CheckImage(maskHandle, 1))
        return KVR_ERR_HANDLE;
    const int result = FattenFast(handle, n, 7);
    if (result < 0)
        return result;
    ImagesAND(IMGPTR(handle), IMGPTR(maskHandle), 0, 0);
    return result;
}

int IntrvExpandImage(int handle, int n)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* image = IMGPTR(handle);
    tagScanline list;
    for (int y = 0; y < image->height; ++y)
    {
        if (y > 0 && y % 512 == 0 && !ServerDoCallBack(handle, kKvrProgressFatten, 2))
            return KVR_ERR_CANCELLED;
        _ExtractIntervals(image, 0, image->width, y, &list);
        for (const tagInterval& run : list.runs)
            KvrFillSpan(KvrRow(image, y), run.first, std::min(run.last + n, image->width - 1), true);
    }
    return handle;
}

int IntrvTest(int handle)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* image = IMGPTR(handle);
    tagScanline list;
    for (int y = 0; y < image->height; ++y)
    {
        _ExtractIntervals(image, 0, image->width, y, &list);
        KvrFillSpan(KvrRow(image, y), 0, image->width - 1, false);
        for (const tagInterval& run : list.runs)
            _DrawInterval(image, &run, 1);
    }
    return 0;
}

int KvrIntervHist(int handle, int first, int last, std::int64_t* counters)
{
    if (!_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    if (!counters)
        return KVR_ERR_MISSING;
    if (first < 0 || last < first)
        return KVR_ERR_PARAM;
    std::fill(counters, counters + (last - first + 1), 0);
    const tag__IMAGE* image = IMGPTR(handle);
    tagScanline list;
    for (int y = 0; y < image->height; ++y)
    {
        _ExtractIntervals(image, 0, image->width, y, &list);
        for (const tagInterval& run : list.runs)
        {
            const int d = run.last - run.first;
            if (d >= first && d <= last)
                ++counters[d - first];
        }
    }
    return 0;
}
