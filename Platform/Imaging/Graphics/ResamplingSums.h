// The weighted sums of the resampling core (Resampling.cpp), the loops every
// resize spends its time in: the sums of source rows down the columns, and
// the sums of taps along a row of column sums. With SSE2 two rows or two
// taps go through one 16-bit multiply-add (pmaddwd); the sums are the same
// integers as the plain loops', so every kernel gives the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform
{
namespace resampling
{
// The column loops run in blocks of a fixed count over memory that never
// overlaps: the form the compiler vectorises at -O2 (its cheapest cost model
// refuses loops of unknown count that widen bytes).
constexpr std::size_t kBlock = 16;

/// acc = (Add: acc +) wa x a + wb x b over n values. Weights fit 16 bits.
template <bool Add>
inline void accumulatePair(std::int32_t* __restrict acc, const std::uint8_t* __restrict a,
                           const std::uint8_t* __restrict b, std::int32_t wa, std::int32_t wb, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i weights = _mm_set1_epi32(int((std::uint32_t(wb) << 16) | (std::uint32_t(wa) & 0xFFFFu)));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
    {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i low = _mm_unpacklo_epi8(va, vb), high = _mm_unpackhi_epi8(va, vb);
        __m128i s[4] = {_mm_madd_epi16(_mm_unpacklo_epi8(low, zero), weights),
                        _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), weights),
                        _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), weights),
                        _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), weights)};
        __m128i* out = reinterpret_cast<__m128i*>(acc + i);
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(out + k, Add ? _mm_add_epi32(_mm_loadu_si128(out + k), s[k]) : s[k]);
    }
#else
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t j = 0; j < kBlock; ++j)
            acc[i + j] = (Add ? acc[i + j] : 0) + wa * a[i + j] + wb * b[i + j];
#endif
    for (; i < n; ++i)
        acc[i] = (Add ? acc[i] : 0) + wa * a[i] + wb * b[i];
}

/// acc = the weighted sum of `count` rows (at least one) of n values.
inline void accumulateRows(std::int32_t* acc, const std::uint8_t* const* rows, const std::int32_t* weights,
                           std::size_t count, std::size_t n)
{
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2)
        if (k == 0)
            accumulatePair<false>(acc, rows[0], rows[1], weights[0], weights[1], n);
        else
            accumulatePair<true>(acc, rows[k], rows[k + 1], weights[k], weights[k + 1], n);
    if (k < count)
    {
        if (k == 0)
            accumulatePair<false>(acc, rows[k], rows[k], weights[k], 0, n);
        else
            accumulatePair<true>(acc, rows[k], rows[k], weights[k], 0, n);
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

/// The sums of w[k] x in[4k + c], k < n, for the four channels c of one
/// output.
inline void sumTaps4(const std::uint16_t* in, const std::int32_t* w, std::size_t n, std::int32_t out[4])
{
    std::size_t k = 0;
    std::int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
#if defined(__SSE2__)
    if (n >= 2)
    {
        // Two taps of four channels per load, paired channel by channel.
        const __m128i flip = _mm_set1_epi16(std::int16_t(-0x8000));
        __m128i sums = _mm_setzero_si128();
        std::int32_t partOfOne = 0;
        for (; k + 2 <= n; k += 2)
        {
            const __m128i both = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k)), flip);
            const __m128i paired = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
            const __m128i weights =
                _mm_set1_epi32(int((std::uint32_t(w[k + 1]) << 16) | (std::uint32_t(w[k]) & 0xFFFFu)));
            sums = _mm_add_epi32(sums, _mm_madd_epi16(paired, weights));
            partOfOne += w[k] + w[k + 1];
        }
        const __m128i back = _mm_add_epi32(sums, _mm_set1_epi32(partOfOne * 0x8000));
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), back);
        s0 = lanes[0], s1 = lanes[1], s2 = lanes[2], s3 = lanes[3];
    }
#endif
    for (; k < n; ++k)
    {
        s0 += w[k] * in[4 * k];
        s1 += w[k] * in[4 * k + 1];
        s2 += w[k] * in[4 * k + 2];
        s3 += w[k] * in[4 * k + 3];
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}
} // namespace resampling
} // namespace platform
