// Packed bitonal rows: 1 bit a pixel, the leftmost pixel in bit 7 of the
// row's first byte. The last byte of a row whose width is not a multiple of
// 8 holds bits right of the width (its padding); these helpers say which
// they are and complement rows without letting the padding flip with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform
{
/// The bits of a row's last byte that hold pixels of a row `width` wide:
/// all eight when the width is a multiple of 8.
constexpr std::uint8_t packedPixelBits(std::size_t width)
{
    return static_cast<std::uint8_t>(width % 8 == 0 ? 0xFFu : (0xFFu << (8 - width % 8)) & 0xFFu);
}

/// The bits of a row's last byte right of the width (none when the width
/// is a multiple of 8).
constexpr std::uint8_t packedPaddingBits(std::size_t width)
{
    return static_cast<std::uint8_t>(~packedPixelBits(width));
}

/// out = ~in for `count` bytes; `out` may be `in`. 64 bytes a step where
/// SSE2 is there, then whole words, then single bytes.
inline void complementBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; i + 64 <= count; i += 64)
    {
        const __m128i* p = reinterpret_cast<const __m128i*>(in + i);
        __m128i* q = reinterpret_cast<__m128i*>(out + i);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        _mm_storeu_si128(q, _mm_xor_si128(a, ones));
        _mm_storeu_si128(q + 1, _mm_xor_si128(b, ones));
        _mm_storeu_si128(q + 2, _mm_xor_si128(c, ones));
        _mm_storeu_si128(q + 3, _mm_xor_si128(d, ones));
    }
#endif
    for (; i + 8 <= count; i += 8)
    {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        word = ~word;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(~in[i]);
}

/// Complements the (width + 7) / 8 bytes of a packed row from `in` into
/// `out` (`out` may be `in`) and clears the padding bits of its last byte.
inline void complementPackedRow(const std::uint8_t* in, std::uint8_t* out, std::size_t width)
{
    if (width == 0)
        return;
    const std::size_t bytes = (width + 7) / 8;
    complementBytes(in, out, bytes);
    out[bytes - 1] &= packedPixelBits(width);
}

/// Clears the padding bits of each of `height` packed rows `bytesPerRow`
/// apart (only the last byte of each row's pixels changes).
inline void clearPackedPadding(std::uint8_t* rows, std::size_t width, std::size_t height, std::size_t bytesPerRow)
{
    if (width % 8 == 0)
        return;
    const std::uint8_t keep = packedPixelBits(width);
    std::uint8_t* last = rows + (width + 7) / 8 - 1;
    for (std::size_t y = 0; y < height; ++y, last += bytesPerRow)
        *last &= keep;
}

/// Complements `height` packed rows `bytesPerRow` apart in place, their
/// padding bits cleared; bytes past each row's pixels are left as they are.
inline void complementPackedRows(std::uint8_t* rows, std::size_t width, std::size_t height, std::size_t bytesPerRow)
{
    const std::size_t bytes = (width + 7) / 8;
    if (bytes == 0 || height == 0)
        return;
    if (bytesPerRow == bytes)
        complementBytes(rows, rows, bytes * height);
    else
        for (std::size_t y = 0; y < height; ++y)
            complementBytes(rows + y * bytesPerRow, rows + y * bytesPerRow, bytes);
    clearPackedPadding(rows, width, height, bytesPerRow);
}

/// Copies the (width + 7) / 8 bytes of a packed row to `out`, its padding
/// bits and the bytes after it up to `outBytes` set (white).
inline void copyPackedRowWhitePadded(const std::uint8_t* in, std::size_t width, std::uint8_t* out, std::size_t outBytes)
{
    const std::size_t bytes = (width + 7) / 8;
    if (bytes == 0)
        return;
    std::memcpy(out, in, bytes);
    out[bytes - 1] |= packedPaddingBits(width);
    std::memset(out + bytes, 0xFF, outBytes - bytes);
}
} // namespace platform
