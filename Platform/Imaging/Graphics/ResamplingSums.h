// The weighted sums of the resampling core (Resampling.cpp), the loops every
// resize spends its time in: the sums of source rows down the columns, and
// the sums of taps along a row of column sums. With SSE2 two rows or two
// taps go through one 16-bit multiply-add (pmaddwd); the sums are the same
// integers as the plain loops', so every kernel gives the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform
{
namespace resampling
{
/// One column sum with 8 bits of fraction as a 16-bit value: the weighted
/// sum (14-bit weights) shifted down by 6, rounded, kept within 0 to 0xFFFF.
inline std::uint16_t narrowColumnSum(std::int32_t sum)
{
    const std::int32_t v = (sum + (1 << 5)) >> 6;
    return std::uint16_t(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
}

/// mid[i] = narrowColumnSum(the sum of weights[k] x rows[k][i] over the
/// `count` rows), i < n. Weights fit 16 bits.
///
/// Notes:
///   1. Sixteen columns at a time, their sums kept in registers across all
///      the rows (two rows per 16-bit multiply-add) and narrowed at once:
///      no row of 32-bit sums goes to memory and back for every row taken.
///   2. The sums are the same integers as the plain loop's, so every kernel
///      gives the same pixels.
inline void columnSums(std::uint16_t* __restrict mid, const std::uint8_t* const* rows, const std::int32_t* weights,
                       std::size_t count, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (count > 0)
    {
        // The weights of each pair of rows, as pmaddwd takes them (kept per
        // thread, so no call allocates once they have grown).
        thread_local std::vector<std::int32_t> pairWeights;
        thread_local std::vector<const std::uint8_t*> pairRows;
        const std::size_t pairs = (count + 1) / 2;
        pairWeights.resize(pairs);
        pairRows.resize(2 * pairs);
        for (std::size_t k = 0; k < pairs; ++k)
        {
            const std::int32_t wa = weights[2 * k], wb = 2 * k + 1 < count ? weights[2 * k + 1] : 0;
            pairWeights[k] = std::int32_t((std::uint32_t(wb) << 16) | (std::uint32_t(wa) & 0xFFFFu));
            pairRows[2 * k] = rows[2 * k];
            pairRows[2 * k + 1] = 2 * k + 1 < count ? rows[2 * k + 1] : rows[2 * k];
        }
        const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(1 << 5);
        const __m128i largest = _mm_set1_epi32(0xFFFF), half = _mm_set1_epi32(0x8000);
        const __m128i flip = _mm_set1_epi16(std::int16_t(-0x8000));
        // Four sums of 32 bits to 16 bits within 0 to 0xFFFF (SSE2 packs
        // signed: the range is moved down by 0x8000 and back).
        const auto narrowFour = [&](__m128i s) {
            s = _mm_srai_epi32(_mm_add_epi32(s, round), 6);
            s = _mm_andnot_si128(_mm_srai_epi32(s, 31), s);
            const __m128i over = _mm_cmpgt_epi32(s, largest);
            s = _mm_or_si128(_mm_andnot_si128(over, s), _mm_and_si128(over, largest));
            return _mm_sub_epi32(s, half);
        };
        for (; i + 16 <= n; i += 16)
        {
            __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
            for (std::size_t k = 0; k < pairs; ++k)
            {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairRows[2 * k] + i));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairRows[2 * k + 1] + i));
                const __m128i w = _mm_set1_epi32(pairWeights[k]);
                const __m128i low = _mm_unpacklo_epi8(va, vb), high = _mm_unpackhi_epi8(va, vb);
                s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), w));
                s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), w));
                s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), w));
                s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), w));
            }
            __m128i* out = reinterpret_cast<__m128i*>(mid + i);
            _mm_storeu_si128(out, _mm_xor_si128(_mm_packs_epi32(narrowFour(s0), narrowFour(s1)), flip));
            _mm_storeu_si128(out + 1, _mm_xor_si128(_mm_packs_epi32(narrowFour(s2), narrowFour(s3)), flip));
        }
    }
#endif
    for (; i < n; ++i)
    {
        std::int32_t sum = 0;
        for (std::size_t k = 0; k < count; ++k)
            sum += weights[k] * rows[k][i];
        mid[i] = narrowColumnSum(sum);
    }
}

/// The sum of w[k] x in[k], k < n, for one grey output; in[] are column
/// sums up to 0xFFFF; weights fit 16 bits.
inline std::int32_t sumTaps1(const std::uint16_t* in, const std::int32_t* w, std::size_t n)
{
    std::size_t k = 0;
    std::int32_t s = 0;
#if defined(__SSE2__)
    // Values made signed by taking 0x8000 off each; the weights' share of
    // that is added back at the end.
    if (n >= 8)
    {
        const __m128i flip = _mm_set1_epi16(std::int16_t(-0x8000));
        __m128i sums = _mm_setzero_si128();
        for (; k + 8 <= n; k += 8)
        {
            const __m128i values = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), flip);
            const __m128i wl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
            const __m128i wh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 4));
            sums = _mm_add_epi32(sums, _mm_madd_epi16(values, _mm_packs_epi32(wl, wh)));
        }
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
        std::int32_t partOfOne = 0;
        for (std::size_t j = 0; j < k; ++j)
            partOfOne += w[j];
        s = _mm_cvtsi128_si32(sums) + partOfOne * 0x8000;
    }
#endif
    for (; k < n; ++k)
        s += w[k] * in[k];
    return s;
}

/// The weights of consecutive taps in pairs, as a 16-bit multiply-add takes
/// them: w[2j] in the low half, w[2j + 1] (0 past the last tap) in the high
/// half of pairs[j].
inline void pairWeights(const std::int32_t* w, std::size_t n, std::int32_t* pairs)
{
    for (std::size_t j = 0; 2 * j < n; ++j)
    {
        const std::int32_t low = w[2 * j], high = 2 * j + 1 < n ? w[2 * j + 1] : 0;
        pairs[j] = std::int32_t((std::uint32_t(high) << 16) | (std::uint32_t(low) & 0xFFFFu));
    }
}

/// One output of four channels: for each channel c, the sum of w[k] x
/// in[4k + c] over the n taps, then (sum + 2^21) >> 22 kept within 0 to
/// 255, into out[c]. `pairs` holds the weights paired (pairWeights); the
/// weights add up to `weightSum`. With SSE2 the taps go two at a time and
/// the values of a tap past the last one are read (with weight 0): the row
/// of `in` holds four values more past its end.
inline void outputOfTaps4(const std::uint16_t* in, const std::int32_t* w, const std::int32_t* pairs, std::size_t n,
                          std::int32_t weightSum, std::uint8_t* out)
{
#if defined(__SSE2__)
    // Values made signed by taking 0x8000 off each; the weights' share of
    // that, 0x8000 x their sum, is added back at the end.
    const __m128i flip = _mm_set1_epi16(std::int16_t(-0x8000));
    __m128i sums = _mm_set1_epi32(weightSum * 0x8000 + (1 << 21));
    for (std::size_t j = 0; 2 * j < n; ++j)
    {
        const __m128i both = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * j)), flip);
        const __m128i paired = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8)); // channel by channel
        sums = _mm_add_epi32(sums, _mm_madd_epi16(paired, _mm_set1_epi32(pairs[j])));
    }
    const __m128i shifted = _mm_srai_epi32(sums, 22);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(shifted, shifted), _mm_setzero_si128());
    const std::int32_t four = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &four, 4);
#else
    (void)pairs, (void)weightSum;
    for (int c = 0; c < 4; ++c)
    {
        std::int32_t sum = 1 << 21;
        for (std::size_t k = 0; k < n; ++k)
            sum += w[k] * in[4 * k + std::size_t(c)];
        sum >>= 22;
        out[c] = std::uint8_t(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    }
#endif
}
} // namespace resampling
} // namespace platform
