/*
 *  KvrScaling.cpp
 *
 *  Scaling by whole percentages (see KvrScaling.h).
 *
 *    Cells       buildCells: per destination column its source bytes and
 *                masks (as many as the cell spans, so any percentage fits)
 *    Reduction   reduce (any percentages below 100) over combineRows and
 *                cellBlack; reduceRowByTable (50 and 25 per cent across:
 *                one table look-up per source byte), reduceRowByPairs (50
 *                per cent across and down, SSE2), countRowsPacked (share
 *                mode at 50 and 25 per cent across)
 *    Enlargement ImageToBWScale100 (runs drawn scaled), doubleAcross (200
 *                per cent across by a doubling table)
 *    Entry       ImageToBWScale, _KvrScaleToImage
 */
#include "WsxImaging/VexKelvara/Sources/KvrScaling.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrPageMemory.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
/* One byte of a cell: the source byte and the cell's bits in it. */
struct CellPiece
{
    int byte;
    std::uint8_t mask;
};

struct Cells
{
    std::vector<int> first; /* per destination column, its pieces start; one more at the end */
    std::vector<CellPiece> pieces;
};

Cells buildCells(int sourceWidth, int destWidth, int px, int cellWidth)
{
    Cells cells;
    cells.first.reserve(static_cast<std::size_t>(destWidth) + 1);
    for (int j = 0; j < destWidth; ++j)
    {
        cells.first.push_back(static_cast<int>(cells.pieces.size()));
        const long start = static_cast<long>(j) * 100 / px;
        const long end = std::min<long>(start + cellWidth, sourceWidth);
        for (long b = start / 8; b <= (end - 1) / 8; ++b)
            cells.pieces.push_back({static_cast<int>(b), KvrSpanMask(b, start, end)});
    }
    cells.first.push_back(static_cast<int>(cells.pieces.size()));
    return cells;
}

/* Cell rules on a combined row (1 white, 0 black). */
bool cellBlack(int mode, const std::uint8_t* row, const CellPiece* piece, const CellPiece* end)
{
    if (mode == kKvrScaleAll)
    {
        for (; piece != end; ++piece)
            if (row[piece->byte] & piece->mask)
                return false;
        return true;
    }
    for (; piece != end; ++piece) // any black; the first pixel is a one-pixel cell
        if ((row[piece->byte] & piece->mask) != piece->mask)
            return true;
    return false;
}

/* Source rows [first, first + count) combined byte-wise: mode 1 keeps a
 * pixel black only when it is black in every row, mode 2 when in any. */
void combineRows(const tag__IMAGE* source, int mode, int first, int count, std::uint8_t* out)
{
    const int rowBytes = source->rowBytes;
    std::memcpy(out, KvrRow(source, first), static_cast<std::size_t>(rowBytes));
    for (int r = first + 1; r < first + count; ++r)
    {
        const std::uint8_t* row = KvrRow(source, r);
        int b = 0;
        // Eight bytes at a time; the byte order does not matter here.
        for (; b + 8 <= rowBytes; b += 8)
        {
            std::uint64_t a, c;
            std::memcpy(&a, out + b, 8);
            std::memcpy(&c, row + b, 8);
            a = mode == kKvrScaleAll ? (a | c) : (a & c);
            std::memcpy(out + b, &a, 8);
        }
        for (; b < rowBytes; ++b)
            out[b] = static_cast<std::uint8_t>(mode == kKvrScaleAll ? (out[b] | row[b]) : (out[b] & row[b]));
    }
}

void setBlack(std::uint8_t* row, int x)
{
    row[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
}

/* Per byte value, its pixels taken in groups of `group` (2 or 4) and each
 * group reduced to one white bit by the mode's rule, most significant
 * first. */
template <int group>
constexpr std::array<std::array<std::uint8_t, 256>, 3> makeGroupTables()
{
    std::array<std::array<std::uint8_t, 256>, 3> tables{};
    constexpr int groups = 8 / group;
    constexpr unsigned full = (1u << group) - 1;
    for (int v = 0; v < 256; ++v)
        for (int g = 0; g < groups; ++g)
        {
            const unsigned bits = (static_cast<unsigned>(v) >> (8 - group * (g + 1))) & full;
            const unsigned allBlackWhite = bits != 0;    // mode 1: white unless all black
            const unsigned anyBlackWhite = bits == full; // mode 2: white only when all white
            const unsigned firstWhite = (bits >> (group - 1)) & 1;
            const int shift = groups - 1 - g;
            tables[0][v] = static_cast<std::uint8_t>(tables[0][v] | (allBlackWhite << shift));
            tables[1][v] = static_cast<std::uint8_t>(tables[1][v] | (anyBlackWhite << shift));
            tables[2][v] = static_cast<std::uint8_t>(tables[2][v] | (firstWhite << shift));
        }
    return tables;
}
constexpr auto kQuadTables = makeGroupTables<4>();

/* 50 or 25 per cent across with the bit modes: each source byte gives 4 or
 * 2 destination pixels by one look-up. */
template <int group>
void reduceRowByTable(const std::uint8_t* combined, int sourceRowBytes, const std::array<std::uint8_t, 256>& table,
                      std::uint8_t* dest, int destRowBytes)
{
    constexpr int perByte = 8 / group; // destination bits per source byte
    for (int d = 0; d < destRowBytes; ++d)
    {
        unsigned value = 0;
        for (int i = 0; i < group; ++i)
        {
            const int b = d * group + i;
            value = (value << perByte) | table[b < sourceRowBytes ? combined[b] : 0xFF];
        }
        dest[d] = static_cast<std::uint8_t>(value);
    }
}

/* The rules of a 2 x 2 cell at 50 per cent across and down. Each takes the
 * cell's two source rows (1 white, 0 black), as words or SSE2 registers,
 * and gives the cell's white result at the position of each pair's first
 * pixel (bits 7, 5, 3, 1 of every byte); the other bits do not matter. A
 * pair never straddles a byte, so any shift of the whole word by one moves
 * each pair's second pixel onto its first. */
struct CellAllBlack /* mode 1: white unless every pixel is black */
{
    template <typename V>
    V operator()(V a, V b) const
    {
        const V w = a | b;
        return w | (w << 1);
    }
};

struct CellAnyBlack /* mode 2: white only when every pixel is white */
{
    template <typename V>
    V operator()(V a, V b) const
    {
        const V w = a & b;
        return w & (w << 1);
    }
};

struct CellFirst /* mode 3: the first pixel (one row: b is a) */
{
    template <typename V>
    V operator()(V a, V) const
    {
        return a;
    }
};

struct CellShare /* mode 101: black when more than `limit` of the 4 are */
{
    int limit;

    template <typename V>
    V operator()(V a, V b) const
    {
        const V p = ~a, q = ~a << 1, r = ~b, s = ~b << 1; // black pixels of the cell
        V black;
        switch (limit)
        {
        case 0:
            black = p | q | r | s;
            break;
        case 1:
            black = (p & q) | (r & s) | ((p | q) & (r | s));
            break;
        case 2:
            black = (p & q & (r | s)) | (r & s & (p | q));
            break;
        default: /* 3; others are not taken here */
            black = p & q & r & s;
            break;
        }
        return ~black;
    }
};

/* 50 per cent across and down: each 2 x 2 cell of the rows `first` and
 * `second` (the same row for a one-row cell) reduced by `cell`, sixteen
 * source bytes at a time with SSE2, else eight; the row's end is read
 * padded with white. */
template <typename Cell>
void reduceRowByPairs(const std::uint8_t* first, const std::uint8_t* second, int sourceRowBytes, std::uint8_t* dest,
                      int destRowBytes, Cell cell)
{
    int d = 0, b = 0;
#if defined(__SSE2__)
    // Each pair's result is gathered into the byte's low nibble, and two
    // nibbles make a destination byte.
    const __m128i pairBits = _mm_set1_epi8(0x55), twos = _mm_set1_epi8(0x33), nibble = _mm_set1_epi8(0x0F);
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (; b + 16 <= sourceRowBytes && d + 8 <= destRowBytes; b += 16, d += 8)
    {
        __m128i x = cell(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + b)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + b)));
        x = _mm_and_si128(_mm_srli_epi16(x, 1), pairBits);
        x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 1)), twos);
        x = _mm_and_si128(_mm_or_si128(x, _mm_srli_epi16(x, 2)), nibble);
        x = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(x, 4), _mm_srli_epi16(x, 8)), lowBytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + d), _mm_packus_epi16(x, x));
    }
#endif
    for (; b < sourceRowBytes && d < destRowBytes; b += 8, d += 4)
    {
        std::uint8_t padded[2][8];
        const std::uint8_t* rows[2] = {first + b, second + b};
        if (b + 8 > sourceRowBytes)
            for (int r = 0; r < 2; ++r)
            {
                std::memset(padded[r], 0xFF, 8);
                std::memcpy(padded[r], rows[r], static_cast<std::size_t>(sourceRowBytes - b));
                rows[r] = padded[r];
            }
        // The pairs' results gathered into the low byte of each 16 bits.
        std::uint64_t x = cell(KvrBigEndianWord(rows[0]), KvrBigEndianWord(rows[1]));
        x = (x >> 1) & 0x5555555555555555ull;
        x = (x | (x >> 1)) & 0x3333333333333333ull;
        x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
        x = x | (x >> 4);
        for (int i = 0; i < 4 && d + i < destRowBytes; ++i)
            dest[d + i] = static_cast<std::uint8_t>(x >> (48 - 16 * i));
    }
    for (; d < destRowBytes; ++d)
        dest[d] = 0xFF; /* past the source row */
}

/* The bit modes at 50 per cent; `second` is null for a one-row cell. */
void reduceRowByPairs(const std::uint8_t* first, const std::uint8_t* second, int sourceRowBytes, int mode,
                      std::uint8_t* dest, int destRowBytes)
{
    const std::uint8_t* other = second ? second : first;
    if (mode == kKvrScaleAll)
        reduceRowByPairs(first, other, sourceRowBytes, dest, destRowBytes, CellAllBlack{});
    else if (mode == kKvrScaleAny)
        reduceRowByPairs(first, other, sourceRowBytes, dest, destRowBytes, CellAnyBlack{});
    else
        reduceRowByPairs(first, first, sourceRowBytes, dest, destRowBytes, CellFirst{});
}

/* Per byte value, the black count of each group of `group` pixels in an
 * 8-bit lane (lane 0 the leftmost group). */
template <int group>
constexpr std::array<std::uint32_t, 256> makePackedCounts()
{
    std::array<std::uint32_t, 256> table{};
    for (int v = 0; v < 256; ++v)
        for (int x = 0; x < 8; ++x)
            if (!((v >> (7 - x)) & 1))
                table[v] += 1u << (8 * (x / group));
    return table;
}
constexpr auto kPairCounts = makePackedCounts<2>();
constexpr auto kQuadCounts = makePackedCounts<4>();

/* Share mode at 50 or 25 per cent across: the counts of all groups of a
 * source byte are added with one 32-bit addition. */
void countRowsPacked(const tag__IMAGE* source, int group, int firstRow, int rows, long limit, int destWidth,
                     std::vector<std::uint32_t>& packed, std::uint8_t* destRow)
{
    const std::array<std::uint32_t, 256>& table = group == 2 ? kPairCounts : kQuadCounts;
    const int bytes = (source->width + 7) / 8;
    std::fill(packed.begin(), packed.begin() + bytes, 0u);
    for (int r = firstRow; r < firstRow + rows; ++r)
    {
        const std::uint8_t* row = KvrRow(source, r);
        for (int b = 0; b < bytes; ++b)
            packed[b] += table[row[b]];
    }
    const int perByte = 8 / group;
    if (group == 2 && group * rows <= 128 && limit >= 0 && limit <= 127)
    {
        // A lane exceeds the limit when adding 127 - limit sets its top bit;
        // the four top bits are gathered by one multiplication. Pixels past
        // the width are whitened by the caller.
        const std::uint32_t bias = static_cast<std::uint32_t>(127 - limit) * 0x01010101u;
        auto blackNibble = [&](int b) -> unsigned {
            if (b >= bytes || packed[b] == 0)
                return 0;
            const std::uint64_t tops = ((packed[b] + bias) >> 7) & 0x01010101u;
            return static_cast<unsigned>((tops * 0x08040201ull) >> 24) & 0xF;
        };
        const int destBytes = KvrDerivedBytes(destWidth);
        for (int d = 0; 2 * d < bytes && d < destBytes; ++d)
            destRow[d] = static_cast<std::uint8_t>(~((blackNibble(2 * d) << 4) | blackNibble(2 * d + 1)));
        return;
    }
    for (int b = 0; b < bytes; ++b)
    {
        if (packed[b] == 0)
            continue;
        for (int g = 0; g < perByte; ++g)
        {
            const int j = b * perByte + g;
            if (j<destWidth&& static_cast<long>((packed[b] >> (8 * g)) & 0xFF)> limit)
                destRow[j >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (j & 7)));
        }
    }
}

int reduce(const tag__IMAGE* source, int px, int py, const tag_SCALE& settings, int destWidth, int destHeight)
{
    const int mode = settings.nMode;
    const int cellWidth = (100 + px - 1) / px;
    int cellRows = (100 + py - 1) / py;
    if (mode == kKvrScaleFirst)
        cellRows = 1;
    else if (settings.nMaxRows >= 1 && settings.nMaxRows <= 199)
        cellRows = std::min<int>(cellRows, settings.nMaxRows);

    const int handle = _NewImage(destWidth, destHeight);
    if (handle < 0)
        return handle;
    tag__IMAGE* dest = IMGPTR(handle);
    std::vector<std::uint8_t> combined(source->rowBytes);
    const int group = (px == 50 || px == 25) ? 100 / px : 0;
    const bool byTable = mode != kKvrScaleShare && group != 0;
    const bool packedCounts = mode == kKvrScaleShare && group != 0 && group * cellRows <= 255;
    std::vector<std::uint32_t> packed(packedCounts ? source->rowBytes : 0);
    Cells cells;
    if (!byTable && !packedCounts)
        cells = buildCells(source->width, destWidth, px, mode == kKvrScaleFirst ? 1 : cellWidth);
    std::vector<std::int32_t> counts(static_cast<std::size_t>(destWidth));
    for (int i = 0; i < destHeight; ++i)
    {
        const int firstRow = static_cast<int>(static_cast<long>(i) * 100 / py);
        const int rows = std::min(cellRows, source->height - firstRow);
        std::uint8_t* destRow = KvrRow(dest, i);
        if (packedCounts && group == 2 && rows == 2)
        {
            // The common half size by share: the cell's count compared by
            // logic on whole words instead of counted.
            const long limit = 4L * settings.nThreshold / 100;
            if (limit < 0 || limit > 3)
                countRowsPacked(source, group, firstRow, rows, limit, destWidth, packed, destRow);
            else
                reduceRowByPairs(KvrRow(source, firstRow), KvrRow(source, firstRow + 1), source->rowBytes, destRow,
                                 dest->rowBytes, CellShare{static_cast<int>(limit)});
            continue;
        }
        if (packedCounts)
        {
            const long limit = static_cast<long>(cellWidth) * rows * settings.nThreshold / 100;
            countRowsPacked(source, group, firstRow, rows, limit, destWidth, packed, destRow);
            continue;
        }
        if (mode == kKvrScaleShare)
        {
            std::fill(counts.begin(), counts.end(), 0);
            for (int r = firstRow; r < firstRow + rows; ++r)
            {
                const std::uint8_t* row = KvrRow(source, r);
                for (int j = 0; j < destWidth; ++j)
                    for (int p = cells.first[j]; p < cells.first[j + 1]; ++p)
                        counts[j] += kvrZerosPerByte[static_cast<std::uint8_t>(row[cells.pieces[p].byte] |
                                                                               ~cells.pieces[p].mask)];
            }
            const long limit = static_cast<long>(cellWidth) * rows * settings.nThreshold / 100;
            for (int j = 0; j < destWidth; ++j)
                if (counts[j] > limit)
                    setBlack(destRow, j);
            continue;
        }
        if (group == 2 && rows <= 2)
        {
            // The common half size: both rows are combined on the way.
            reduceRowByPairs(KvrRow(source, firstRow), rows == 2 ? KvrRow(source, firstRow + 1) : nullptr,
                             source->rowBytes, mode, destRow, dest->rowBytes);
            continue;
        }
        combineRows(source, mode == kKvrScaleFirst ? kKvrScaleAll : mode, firstRow, rows, combined.data());
        if (byTable)
        {
            if (group == 2)
                reduceRowByPairs(combined.data(), nullptr, source->rowBytes, mode, destRow, dest->rowBytes);
            else
                reduceRowByTable<4>(combined.data(), source->rowBytes, kQuadTables[mode - 1], destRow, dest->rowBytes);
            continue;
        }
        for (int j = 0; j < destWidth; ++j)
            if (cellBlack(mode, combined.data(), cells.pieces.data() + cells.first[j],
                          cells.pieces.data() + cells.first[j + 1]))
                setBlack(destRow, j);
    }
    WhittenRightMargin(dest);
    return handle;
}

/* Each byte value with every pixel doubled. */
constexpr std::array<std::uint16_t, 256> makeDoubled()
{
    std::array<std::uint16_t, 256> table{};
    for (int v = 0; v < 256; ++v)
    {
        unsigned out = 0;
        for (int b = 7; b >= 0; --b)
            out = (out << 2) | (((v >> b) & 1) ? 3u : 0u);
        table[v] = static_cast<std::uint16_t>(out);
    }
    return table;
}
constexpr auto kDoubled = makeDoubled();

std::uint16_t clampDpi(long dpi)
{
    return static_cast<std::uint16_t>(std::clamp<long>(dpi, 1, 65535));
}

/* 200 per cent across: every byte of the new buffer is written here (the
 * doubled pixels, white padding and rows), so it is not whitened first. */
int doubleAcross(const tag__IMAGE* source, int py, int destWidth, int destHeight)
{
    tag__IMAGE record = KvrSizedRecord(destWidth, destHeight);
    const std::size_t rowBytes = record.rowBytes;
    record.bits = static_cast<std::uint8_t*>(KvrMallocForOverwrite(KvrBufferSize(&record)));
    if (!record.bits)
        return KVR_ERR_MEMORY;
    const int sourceBytes = (source->width + 7) / 8;
    for (int y = 0; y < source->height; ++y)
    {
        const long d0 = static_cast<long>(y) * py / 100;
        const long d1 = std::min<long>(static_cast<long>(y + 1) * py / 100, destHeight);
        if (d0 >= d1)
            continue;
        const std::uint8_t* row = KvrRow(source, y);
        std::uint8_t* first = record.bits + d0 * rowBytes;
        int b = 0;
        for (; b + 4 <= sourceBytes; b += 4)
        {
            std::uint8_t doubled[8];
            for (int i = 0; i < 4; ++i)
            {
                doubled[2 * i] = static_cast<std::uint8_t>(kDoubled[row[b + i]] >> 8);
                doubled[2 * i + 1] = static_cast<std::uint8_t>(kDoubled[row[b + i]]);
            }
            std::memcpy(first + 2 * b, doubled, 8);
        }
        for (; b < sourceBytes; ++b)
        {
            first[2 * b] = static_cast<std::uint8_t>(kDoubled[row[b]] >> 8);
            first[2 * b + 1] = static_cast<std::uint8_t>(kDoubled[row[b]]);
        }
        std::memset(first + 2 * sourceBytes, 0xFF, rowBytes - 2 * static_cast<std::size_t>(sourceBytes));
        for (long d = d0 + 1; d < d1; ++d)
            std::memcpy(record.bits + d * rowBytes, first, rowBytes);
    }
    // The source rows tile the destination rows, so only the rows below
    // the height are left: white.
    std::memset(record.bits + static_cast<std::size_t>(destHeight) * rowBytes, 0xFF,
                KvrBufferSize(&record) - static_cast<std::size_t>(destHeight) * rowBytes);
    std::uint8_t* bits = record.bits;
    const int handle = NewImageLocal(&record);
    if (handle < 0)
        KvrFree(bits);
    else
        WhittenRightMargin(IMGPTR(handle));
    return handle;
}
} // namespace

int ImageToBWScale100(const tag__IMAGE* source, int px, int py)
{
    const long destWidth = static_cast<long>(source->width) * px / 100;
    const long destHeight = static_cast<long>(source->height) * py / 100;
    if (px == 200)
        return doubleAcross(source, py, static_cast<int>(destWidth), static_cast<int>(destHeight));
    const int handle = _NewImage(static_cast<int>(destWidth), static_cast<int>(destHeight));
    if (handle < 0)
        return handle;
    tag__IMAGE* dest = IMGPTR(handle);
    tagScanline runs;
    for (int y = 0; y < source->height; ++y)
    {
        const long d0 = static_cast<long>(y) * py / 100;
        const long d1 = std::min<long>(static_cast<long>(y + 1) * py / 100, destHeight);
        if (d0 >= d1)
            continue;
        std::uint8_t* first = KvrRow(dest, static_cast<int>(d0));
        _ExtractIntervals(source, 0, source->width, y, &runs);
        for (const tagInterval& run : runs.runs)
        {
            const long c0 = static_cast<long>(run.first) * px / 100;
            const long c1 = std::min<long>(static_cast<long>(run.last + 1) * px / 100, destWidth);
            if (c0 < c1)
                KvrFillSpan(first, static_cast<int>(c0), static_cast<int>(c1 - 1), true);
        }
        for (long d = d0 + 1; d < d1; ++d)
            std::memcpy(KvrRow(dest, static_cast<int>(d)), first, dest->rowBytes);
    }
    WhittenRightMargin(dest);
    return handle;
}

int ImageToBWScale(int handle, int px, int py, const tag_SCALE* settings)
{
    if (!settings || px < 1 || py < 1)
        return KVR_ERR_PARAM;
    const int mode = settings->nMode;
    if (mode != kKvrScaleAll && mode != kKvrScaleAny && mode != kKvrScaleFirst && mode != kKvrScaleShare)
        return KVR_ERR_PARAM;
    const int opened = KvrOpenForReading(handle);
    if (opened < 0)
        return opened;
    tag__IMAGE* source = IMGPTR(opened);
    WhittenRightMargin(source);
    const long destWidth = static_cast<long>(source->width) * px / 100;
    const long destHeight = static_cast<long>(source->height) * py / 100;
    int result = KVR_ERR_PARAM;
    if (destWidth >= 1 && destHeight >= 1 && destWidth <= kKvrMaxSide && destHeight <= kKvrMaxSide)
    {
        result = (px < 100 && py < 100)
                     ? reduce(source, px, py, *settings, static_cast<int>(destWidth), static_cast<int>(destHeight))
                     : ImageToBWScale100(source, px, py);
        if (result > 0)
        {
            tag__IMAGE* dest = IMGPTR(result);
            dest->xDpi = clampDpi(static_cast<long>(source->xDpi) * px / 100);
            dest->yDpi = clampDpi(static_cast<long>(source->yDpi) * py / 100);
            dest->attribute = source->attribute;
        }
    }
    ServerImageClose(handle, opened, 1);
    return result;
}

int _KvrScaleToImage(int handle, int px, int py, const tag_SCALE* settings)
{
    return ImageToBWScale(handle, px, py, settings);
}
