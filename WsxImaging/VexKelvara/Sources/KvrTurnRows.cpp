/*
 *  KvrTurnRows.cpp
 *
 *  Quarter turns of packed rows, on plain buffers: no image record, no
 *  handle, so readers outside the engine (the run lists) link it alone.
 *  Declared in KvrBitUtils.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"

#include <cstring>

namespace
{
/* Transposes an 8 x 8 bit block: byte r (from the most significant) is row
 * r, bit 7 - c of it column c. */
inline std::uint64_t transpose8(std::uint64_t x)
{
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}
} // namespace

/*!
 *  KvrTurnRowsQuarter()
 *
 *      Input:  source (packed rows, leftmost pixel in bit 7), width, height,
 *              sourceRowBytes
 *              dest (width rows of destRowBytes, at least (height + 7) / 8)
 *              clockwise (else counter-clockwise)
 *              background (the byte of eight background pixels: 0xFF where
 *              a set bit is white, 0x00 where it is ink)
 *
 *  Notes:
 *      (1) Clockwise, pixel (x, y) goes to (height - 1 - y, x); counter-
 *          clockwise to (y, width - 1 - x). Row x of a clockwise turn is
 *          column x read from the bottom up.
 *      (2) Eight rows of a byte column are gathered into one word and
 *          transposed as an 8 x 8 bit block; blocks of background only are
 *          skipped, so a sparse page costs little more than its reading.
 *      (3) Every byte of the `width` destination rows is written: bits past
 *          the height and bytes past the turned row hold the background.
 */
void KvrTurnRowsQuarter(const std::uint8_t* source, int width, int height, int sourceRowBytes, std::uint8_t* dest,
                        int destRowBytes, bool clockwise, std::uint8_t background)
{
    std::memset(dest, background, static_cast<std::size_t>(width) * destRowBytes);
    const std::uint64_t blank = 0x0101010101010101ULL * background;
    const int sourceByteColumns = (width + 7) / 8;
    const int destByteColumns = (height + 7) / 8;
    for (int k = 0; k < destByteColumns; ++k)
    {
        // The eight source rows that become destination byte column k.
        const std::uint8_t* rows[8];
        for (int r = 0; r < 8; ++r)
        {
            const int y = clockwise ? height - 1 - 8 * k - r : 8 * k + r;
            rows[r] = (y >= 0 && y < height) ? source + static_cast<std::size_t>(y) * sourceRowBytes : nullptr;
        }
        for (int j = 0; j < sourceByteColumns; ++j)
        {
            std::uint64_t block = 0;
            for (int r = 0; r < 8; ++r)
                block = (block << 8) | (rows[r] ? rows[r][j] : background);
            if (block == blank)
                continue;
            block = transpose8(block);
            for (int i = 0; i < 8; ++i)
            {
                const int sourceX = 8 * j + i;
                if (sourceX >= width)
                    break;
                const int destY = clockwise ? sourceX : width - 1 - sourceX;
                dest[static_cast<std::size_t>(destY) * destRowBytes + k] =
                    static_cast<std::uint8_t>(block >> (56 - 8 * i));
            }
        }
    }
}
