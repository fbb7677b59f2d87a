/*
 *  RunLists.cpp
 *
 *  Packed 1-bit rows to run lists.
 *
 *      runLengthTables()                      byte tables of run lengths
 *      ImageConverter::binaryImage2RunsInternal()   the encoder over whole bytes
 *      ImageConverter::binaryImage2Runs()     one row of any width; a whole buffer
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
// Appends the positions where the bits of `value` start or end runs of 1s,
// for a byte whose first pixel is `position`; `inRun` says whether a run is
// open before the byte and is updated.
inline std::uint32_t* splitByte(std::uint8_t value, std::uint32_t position, bool& inRun, std::uint32_t* out)
{
    const auto& tables = runLengthTables();
    bool bit = (value & 0x80) != 0;
    unsigned consumed = 0;
    for (int k = 0; consumed < 8; ++k)
    {
        // Only 0x55 and 0xAA have an eighth run, of one bit.
        const unsigned length = k < 7 ? tables[k][value] : 8 - consumed;
        consumed += length;
        if (bit != inRun)
        {
            *out++ = position;
            inRun = bit;
        }
        position += length;
        bit = !bit;
    }
    return out;
}

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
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
 *      (1) Zero bytes outside a run and 0xFF bytes inside one are skipped
 *          eight at a time; other bytes are split with the byte tables.
 *      (2) The last position is always the row end (byteCount x 8): the
 *          end of a run that reaches it, or an extra position.
 */
std::uint32_t ImageConverter::binaryImage2RunsInternal(std::uint8_t* row, std::uint32_t* output,
                                                       std::size_t byteCount)
{
    std::uint32_t* out = output + 1;
    *out++ = 0;
    bool inRun = false;
    std::size_t i = 0;
    while (i < byteCount)
    {
        const std::uint64_t skip = inRun ? ~std::uint64_t(0) : 0;
        while (i + 8 <= byteCount && load64(row + i) == skip)
            i += 8;
        const std::uint8_t skipByte = inRun ? 0xFF : 0x00;
        while (i < byteCount && row[i] == skipByte)
            ++i;
        if (i == byteCount)
            break;
        out = splitByte(row[i], static_cast<std::uint32_t>(i * 8), inRun, out);
        ++i;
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
} // namespace wsximaging
