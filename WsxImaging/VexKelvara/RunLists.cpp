/*
 *  RunLists.cpp
 *
 *  Packed 1-bit rows to run lists.
 *
 *      runLengthTables()                      byte tables of run lengths
 *      ImageConverter::binaryImage2RunsInternal()   the encoder over whole bytes
 *      ImageConverter::binaryImage2Runs()     one row of any width; a whole buffer
 *      ImageConverter::binaryImage2ColumnRuns()     the columns of a buffer
 *
 *  A 32-bit run list of a row:
 *      [0]          byte count of what follows: 4 x (n + 2)
 *      [1]          0
 *      [2 .. n+1]   n positions: first pixel of a run of 1 bits, then the
 *                   pixel after its last one, left to right; the last
 *                   position is the row width
 *      [n+2]        0xFFFFFFFF
 */
#include "WsxImaging/VexKelvara/RunLists.h"

#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace wsximaging
{
const std::array<RunLengthTable, 7>& runLengthTables()
{
    static const std::array<RunLengthTable, 7> tables = [] {
        std::array<RunLengthTable, 7> t{};
        for (int v = 0; v < 256; ++v)
        {
            int run = 0;
            int length = 1;
            for (int bit = 6; bit >= -1; --bit)
            {
                const bool ends = bit < 0 || ((v >> bit) & 1) != ((v >> (bit + 1)) & 1);
                if (!ends)
                {
                    ++length;
                    continue;
                }
                if (run < 7)
                    t[run][v] = static_cast<std::uint8_t>(length);
                ++run;
                length = 1;
            }
        }
        return t;
    }();
    return tables;
}

namespace
{
/// Word `index` of a row of `byteCount` bytes, the first pixel in bit 63;
/// bytes past the row read as 0.
inline std::uint64_t rowWord(const std::uint8_t* row, std::size_t index, std::size_t byteCount)
{
    const std::size_t first = 8 * index;
    if (first + 8 <= byteCount)
        return KvrBigEndianWord(row + first);
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, row + first, byteCount - first);
    return KvrBigEndianWord(bytes);
}
} // namespace

/*!
 *  ImageConverter::binaryImage2RunsInternal()
 *
 *      row         packed row of `byteCount` bytes, leftmost pixel in bit 7
 *      output      list to fill from output[1] on (0, positions, end mark);
 *                  at least 8 x byteCount + 4 elements
 *      byteCount   bytes of the row
 *      Return:     the byte count that belongs in output[0]
 *
 *  Notes:
 *      (1) A run starts or ends wherever a pixel differs from the one
 *          before it (a pixel before the row counts as 0): the pixels of a
 *          64-pixel word XORed with the word shifted by one pixel mark them
 *          all, and each mark is one position, taken by a count of leading
 *          zeros. Words without a mark cost one XOR: the cost follows the
 *          runs, not the pixels. The byte tables (runLengthTables) give the
 *          same positions a run at a time.
 *      (2) The last position is always the row end (byteCount x 8): the
 *          end of a run that reaches it, or an extra position.
 */
std::uint32_t ImageConverter::binaryImage2RunsInternal(std::uint8_t* row, std::uint32_t* output, std::size_t byteCount)
{
    std::uint32_t* out = output + 1;
    *out++ = 0;
    const std::size_t words = (byteCount + 7) / 8;
    std::uint64_t before = 0; // the pixel before the word, in bit 63
    for (std::size_t k = 0; k < words; ++k)
    {
        const std::uint64_t word = rowWord(row, k, byteCount);
        std::uint64_t edges = word ^ ((word >> 1) | before);
        before = word << 63;
        if (8 * k + 8 > byteCount) // no edge into the bytes past the row
            edges &= ~std::uint64_t(0) << (64 - 8 * (byteCount - 8 * k));
        const auto base = static_cast<std::uint32_t>(64 * k);
        while (edges)
        {
            const int at = __builtin_clzll(edges);
            *out++ = base + static_cast<std::uint32_t>(at);
            edges &= ~(std::uint64_t(1) << (63 - at));
        }
    }
    // The row end: closes an open run, or stands after the last pair.
    *out++ = static_cast<std::uint32_t>(byteCount * 8);
    *out++ = kRunListEnd32;
    const auto elements = static_cast<std::uint32_t>(out - output);
    return 4 * (elements - 1);
}

std::uint32_t ImageConverter::binaryImage2Runs(std::uint8_t* row, std::uint32_t* output, std::size_t width)
{
    const std::size_t byteCount = (width + 7) / 8;
    std::uint32_t bytes = binaryImage2RunsInternal(row, output, byteCount);
    if (width % 8 == 0)
        return bytes;
    // Take off every position at or beyond the width, then end with the width.
    std::uint32_t* positions = output + 2;
    std::size_t n = bytes / 4 - 2;
    while (n > 0 && positions[n - 1] >= width)
        --n;
    positions[n++] = static_cast<std::uint32_t>(width);
    positions[n] = kRunListEnd32;
    return static_cast<std::uint32_t>(4 * (n + 2));
}

std::vector<std::vector<std::uint32_t>> ImageConverter::binaryImage2Runs(const std::vector<std::uint8_t>& packed,
                                                                         std::size_t width)
{
    std::vector<std::vector<std::uint32_t>> result;
    if (width == 0)
        return result;
    const std::size_t rowBytes = (width + 7) / 8;
    const std::size_t rows = packed.size() / rowBytes;
    result.reserve(rows);
    std::vector<std::uint32_t> scratch(8 * rowBytes + 12);
    for (std::size_t y = 0; y < rows; ++y)
    {
        // The encoder takes a writable row; it does not change it.
        const std::uint32_t bytes =
            binaryImage2Runs(const_cast<std::uint8_t*>(packed.data() + y * rowBytes), scratch.data(), width);
        scratch[0] = bytes;
        result.emplace_back(scratch.begin(), scratch.begin() + bytes / 4 + 1);
    }
    return result;
}
std::vector<std::vector<std::uint32_t>> ImageConverter::binaryImage2ColumnRuns(const std::vector<std::uint8_t>& packed,
                                                                               std::size_t width, std::size_t height)
{
    if (width == 0 || height == 0)
        return {};
    const std::size_t rowBytes = (width + 7) / 8, turnedRowBytes = (height + 7) / 8;
    if (packed.size() / rowBytes < height || width > std::size_t(kKvrMaxSide) || height > std::size_t(kKvrMaxSide))
        throw std::invalid_argument("Packed buffer shorter than its image, or a side beyond 32767");
    // Row x of the page turned a quarter clockwise is column x read from the
    // bottom up; the background of runs of set bits is 0.
    std::vector<std::uint8_t> turned(width * turnedRowBytes);
    KvrTurnRowsQuarter(packed.data(), int(width), int(height), int(rowBytes), turned.data(), int(turnedRowBytes), true,
                       0x00);
    return binaryImage2Runs(turned, height);
}
} // namespace wsximaging
