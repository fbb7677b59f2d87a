/*
 *  BitonalRows.cpp
 *
 *  Packed rows of a page that is bitonal already.
 *
 *      packBitonalRows()   the page's packed rows, white padding
 *
 *  The binarisation (ImageConverter.cpp, Imvora/AdaptiveThreshold.cpp)
 *  widens a page to grey bytes, thresholds it and fills white holes. A page
 *  that is bitonal already needs none of it: its pixels are packed as they
 *  are, with no grey copy and no scan of grey bytes.
 */
#include "WsxImaging/BitonalRows.h"

#include "Platform/Imaging/Graphics/PackedBits.h"

#include <cstring>

namespace wsximaging
{
namespace
{
constexpr std::uint64_t kLowBitOfEachByte = 0x0101010101010101ULL;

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
            std::uint8_t last = platform::packedPaddingBits(width);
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
    for (std::size_t y = 0; y < height; ++y)
        platform::copyPackedRowWhitePadded(bitmap.getRow(y), width, out + y * outBytesPerRow, outBytesPerRow);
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
} // namespace wsximaging
