/*
 *  BitonalRows.cpp
 *
 *  Packed rows of a page that is bitonal already, and the white-hole filling
 *  of the library's binarisation on such rows.
 *
 *      packBitonalRows()   the page's packed rows, white padding
 *      fillWhiteHoles()    white pixels mostly enclosed by black turn black
 *
 *  The binarisation (ImageConverter.cpp, Imvora/AdaptiveThreshold.cpp)
 *  widens a page to grey bytes, leaves a page of 0 and 255 alone in its
 *  threshold step and then fills white holes. Packing the page directly and
 *  filling the holes on the packed rows gives the same bits at a fraction
 *  of the cost: no grey copy, no scan of grey bytes, many pixels a step.
 */
#include "WsxImaging/BitonalRows.h"

#include <cstring>
#include <vector>

namespace wsximaging
{
namespace
{
constexpr std::uint64_t kLowBitOfEachByte = 0x0101010101010101ULL;

/// Pixel x of a packed row is black.
inline int blackAt(const std::uint8_t* row, std::size_t x)
{
    return (row[x >> 3] & (0x80u >> (x & 7))) ? 0 : 1;
}

/// Bits of the last byte of a row of `width` pixels that lie right of it.
inline std::uint8_t paddingBits(std::size_t width)
{
    return static_cast<std::uint8_t>(width % 8 == 0 ? 0 : 0xFFu >> (width % 8));
}

/// Eight grey bytes of 0 or 255 into one packed byte (255 sets the bit);
/// false when any byte is another value.
inline bool packEight(const std::uint8_t* grey, std::uint8_t& packed)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t v;
    std::memcpy(&v, grey, 8);
    const std::uint64_t top = (v >> 7) & kLowBitOfEachByte; // bit 0 of byte i: pixel i's top bit
    if (v != top * 0xFF)
        return false;
    // The multiplication gathers bit 0 of byte i into bit 63 - i.
    packed = static_cast<std::uint8_t>((top * 0x8040201008040201ULL) >> 56);
    return true;
#else
    std::uint8_t bits = 0;
    for (int i = 0; i < 8; ++i)
    {
        if (grey[i] != 0 && grey[i] != 255)
            return false;
        bits = static_cast<std::uint8_t>((bits << 1) | (grey[i] >> 7));
    }
    packed = bits;
    return true;
#endif
}

bool packGray8(const platform::Bitmap& bitmap, std::uint8_t* out, std::size_t outBytesPerRow)
{
    const std::size_t width = bitmap.getWidth(), height = bitmap.getHeight();
    const std::size_t rowBytes = (width + 7) / 8;
    for (std::size_t y = 0; y < height; ++y)
    {
        const std::uint8_t* grey = bitmap.getRow(y);
        std::uint8_t* packed = out + y * outBytesPerRow;
        std::size_t x = 0;
        for (; x + 8 <= width; x += 8)
            if (!packEight(grey + x, *packed++))
                return false;
        if (x < width)
        {
            std::uint8_t last = paddingBits(width);
            for (std::size_t bit = 0; x < width; ++x, ++bit)
            {
                if (grey[x] != 0 && grey[x] != 255)
                    return false;
                if (grey[x] == 255)
                    last = static_cast<std::uint8_t>(last | (0x80u >> bit));
            }
            *packed = last;
        }
        std::memset(out + y * outBytesPerRow + rowBytes, 0xFF, outBytesPerRow - rowBytes);
    }
    return true;
}

void packGray1(const platform::Bitmap& bitmap, std::uint8_t* out, std::size_t outBytesPerRow)
{
    const std::size_t width = bitmap.getWidth(), height = bitmap.getHeight();
    const std::size_t rowBytes = (width + 7) / 8;
    const std::uint8_t padding = paddingBits(width);
    for (std::size_t y = 0; y < height; ++y)
    {
        std::uint8_t* packed = out + y * outBytesPerRow;
        std::memcpy(packed, bitmap.getRow(y), rowBytes);
        packed[rowBytes - 1] |= padding;
        std::memset(packed + rowBytes, 0xFF, outBytesPerRow - rowBytes);
    }
}

/// Word `index` of a packed row of `rowBytes` bytes as its black pixels, the
/// leftmost pixel in bit 63; bytes past the row count as white.
inline std::uint64_t blackWord(const std::uint8_t* row, std::size_t index, std::size_t rowBytes)
{
    std::uint64_t word;
    const std::size_t first = 8 * index;
    if (first + 8 <= rowBytes)
        std::memcpy(&word, row + first, 8);
    else
    {
        std::uint8_t bytes[8];
        std::memset(bytes, 0xFF, 8);
        std::memcpy(bytes, row + first, rowBytes - first);
        std::memcpy(&word, bytes, 8);
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word); // the first byte into the top bits
#endif
    return ~word;
}

/// The bits of word `index` (leftmost pixel in bit 63) of a row of `width`
/// pixels whose pixels may be filled: columns 1 to width - 2.
inline std::uint64_t fillableBits(std::size_t index, std::size_t width)
{
    const std::size_t first = 64 * index, lastFillable = width - 2;
    if (first > lastFillable)
        return 0;
    const std::uint64_t all = ~std::uint64_t{0};
    std::uint64_t bits = first + 63 <= lastFillable ? all : all << (63 - (lastFillable - first));
    if (index == 0)
        bits &= ~(std::uint64_t{1} << 63);
    return bits;
}
} // namespace

/*!
 *  packBitonalRows()
 *
 *      Input:  bitmap (any layout)
 *              out (at least height x outBytesPerRow bytes)
 *              outBytesPerRow (at least (width + 7) / 8)
 *      Return: true when the bitmap was bitonal and `out` holds its rows
 *
 *  Notes:
 *      (1) 1-bit grey is copied row by row; 8-bit grey is checked and packed
 *          eight bytes a step and given up at the first byte that is
 *          neither 0 nor 255, so a grey page costs little more than a look
 *          at its first row.
 *      (2) Bits right of the width and bytes past the packed row are white:
 *          no operation then sees a black border that is not there.
 */
bool packBitonalRows(const platform::Bitmap& bitmap, std::uint8_t* out, std::size_t outBytesPerRow)
{
    switch (bitmap.getFormat())
    {
    case platform::PixelFormat::Gray1:
        packGray1(bitmap, out, outBytesPerRow);
        return true;
    case platform::PixelFormat::Gray8:
        return packGray8(bitmap, out, outBytesPerRow);
    default:
        return false;
    }
}

/*!
 *  fillWhiteHoles()
 *
 *      Input:  rows (packed, changed in place)
 *              width, height, bytesPerRow
 *
 *  Notes:
 *      (1) The weight of 10 out of 12 needs at least three black edge
 *          neighbours, so each 64-pixel word first selects its white pixels
 *          with three or four black edge neighbours by whole-word logic;
 *          only those few are weighed pixel by pixel.
 *      (2) The neighbours are those of the rows as they were: the original
 *          of the row above is kept aside before it is changed, so a filled
 *          pixel does not count as black for the pixels after it.
 */
void fillWhiteHoles(std::uint8_t* rows, std::size_t width, std::size_t height, std::size_t bytesPerRow)
{
    if (width < 3 || height < 3)
        return;
    const std::size_t rowBytes = (width + 7) / 8, words = (rowBytes + 7) / 8;
    std::vector<std::uint8_t> above(rows, rows + rowBytes), here(rowBytes);
    for (std::size_t y = 1; y + 1 < height; ++y)
    {
        std::uint8_t* row = rows + y * bytesPerRow;
        std::memcpy(here.data(), row, rowBytes);
        const std::uint8_t* below = rows + (y + 1) * bytesPerRow;
        std::uint64_t blackBefore = 0, black = blackWord(here.data(), 0, rowBytes);
        for (std::size_t k = 0; k < words; ++k)
        {
            const std::uint64_t blackAfter = k + 1 < words ? blackWord(here.data(), k + 1, rowBytes) : 0;
            const std::uint64_t up = blackWord(above.data(), k, rowBytes), down = blackWord(below, k, rowBytes);
            const std::uint64_t left = (black >> 1) | (blackBefore << 63);
            const std::uint64_t right = (black << 1) | (blackAfter >> 63);
            const std::uint64_t threeEdges = (up & down & (left | right)) | (left & right & (up | down));
            std::uint64_t candidates = ~black & threeEdges & fillableBits(k, width);
            while (candidates)
            {
                const int bit = 63 - __builtin_clzll(candidates); // the leftmost candidate first
                candidates &= ~(std::uint64_t{1} << bit);
                const std::size_t x = 64 * k + std::size_t(63 - bit);
                const int weight = 2 * (blackAt(above.data(), x) + blackAt(below, x) + blackAt(here.data(), x - 1) +
                                        blackAt(here.data(), x + 1)) +
                                   blackAt(above.data(), x - 1) + blackAt(above.data(), x + 1) +
                                   blackAt(below, x - 1) + blackAt(below, x + 1);
                if (weight >= 10)
                    row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~(0x80u >> (x & 7)));
            }
            blackBefore = black;
            black = blackAfter;
        }
        above.swap(here);
    }
}
} // namespace wsximaging
