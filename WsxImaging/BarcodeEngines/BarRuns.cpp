#include "WsxImaging/BarcodeEngines/BarRuns.h"

#include "InternalCommon/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#ifdef WSX_AVX2_LOOPS
#include <immintrin.h>
#endif

namespace wsximaging
{
namespace barcode
{
namespace
{
struct Extreme
{
    std::size_t index; // into the differences
    float value;       // the difference there (negative: falling)
};

constexpr float kStrongShare = 0.2f;
constexpr float kWeakShare = 0.4f;

// Scratch kept per thread: a page's quick look cuts thousands of rows, and
// three fresh vectors a row cost more than the cut itself.
thread_local std::vector<float> t_Differences;
// The same differences of a row of grey bytes as 16-bit integers, which the
// search for extremes compares sixteen at a time.
thread_local std::vector<std::int16_t> t_Steps;
thread_local std::vector<Extreme> t_Extremes, t_Edges;

// d[i] = v[i+1] - v[i] into the scratch, as floats (whole numbers for grey
// bytes, whose steepest step is found in 16-bit integers, which the compiler
// vectorises); returns the steepest |d[i]|. d[i] lies between the two
// pixels, at i + 1 (pixel i covers [i, i+1)).
#ifdef WSX_AVX2_LOOPS
// The differences of grey bytes sixteen at a time while a whole block and the
// byte after it lie in the row; returns how many were taken, and raises
// `steepest` to their largest size.
__attribute__((target("avx2"))) std::size_t byteDifferencesAvx2(const std::uint8_t* values, std::size_t length,
                                                                float* d, std::int16_t* steps, std::int16_t& steepest)
{
    __m256i largest = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 17 <= length; i += 16)
    {
        const __m256i here = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i)));
        const __m256i next = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 1)));
        const __m256i step = _mm256_sub_epi16(next, here);
        largest = _mm256_max_epi16(largest, _mm256_abs_epi16(step));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + i), step);
        _mm256_storeu_ps(d + i, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(step))));
        _mm256_storeu_ps(d + i + 8, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(step, 1))));
    }
    alignas(32) std::int16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
    for (std::int16_t lane : lanes)
        steepest = std::max(steepest, lane);
    return i;
}

// The differences from `from` on that are local extremes (falling: at most
// the one before and below the one after; rising the other way round) of at
// least `weak` (above 0, so a falling one is at most -weak), eight at a time
// while the one after a block lies in the list; returns where it stopped.
__attribute__((target("avx2"))) std::size_t extremesAvx2(const float* values, std::size_t from, std::size_t count,
                                                         float weak, Extreme* extremes, std::size_t& found)
{
    const __m256 weakSplat = _mm256_set1_ps(weak), negativeWeak = _mm256_set1_ps(-weak);
    std::size_t i = from;
    for (; i + 9 <= count; i += 8)
    {
        const __m256 value = _mm256_loadu_ps(values + i);
        const __m256 left = _mm256_loadu_ps(values + i - 1), right = _mm256_loadu_ps(values + i + 1);
        const __m256 falling = _mm256_and_ps(
            _mm256_cmp_ps(value, negativeWeak, _CMP_LE_OQ),
            _mm256_and_ps(_mm256_cmp_ps(value, left, _CMP_LE_OQ), _mm256_cmp_ps(value, right, _CMP_LT_OQ)));
        const __m256 rising = _mm256_and_ps(
            _mm256_cmp_ps(value, weakSplat, _CMP_GE_OQ),
            _mm256_and_ps(_mm256_cmp_ps(value, left, _CMP_GE_OQ), _mm256_cmp_ps(value, right, _CMP_GT_OQ)));
        for (unsigned mask = unsigned(_mm256_movemask_ps(_mm256_or_ps(falling, rising))); mask; mask &= mask - 1)
        {
            const std::size_t at = i + std::size_t(__builtin_ctz(mask));
            extremes[found++] = {at, values[at]};
        }
    }
    return i;
}

// extremesAvx2() on the 16-bit differences of a row of grey bytes, sixteen at
// a time (whole numbers compare as their floats do, and one is at least
// `weak` when it is at least its ceiling); the extremes take their values
// from the floats.
__attribute__((target("avx2"))) std::size_t stepExtremesAvx2(const std::int16_t* steps, const float* values,
                                                             std::size_t from, std::size_t count, float weak,
                                                             Extreme* extremes, std::size_t& found)
{
    const int least = int(std::min(32767.0f, std::ceil(weak)));
    const __m256i belowLeast = _mm256_set1_epi16(std::int16_t(least - 1)),
                  aboveNegativeLeast = _mm256_set1_epi16(std::int16_t(1 - least));
    std::size_t i = from;
    for (; i + 17 <= count; i += 16)
    {
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + i));
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + i - 1));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + i + 1));
        // Falling: value <= -least, value <= left, value < right.
        const __m256i falling = _mm256_andnot_si256(
            _mm256_cmpgt_epi16(value, left),
            _mm256_and_si256(_mm256_cmpgt_epi16(aboveNegativeLeast, value), _mm256_cmpgt_epi16(right, value)));
        // Rising: value >= least, value >= left, value > right.
        const __m256i rising =
            _mm256_andnot_si256(_mm256_cmpgt_epi16(left, value), _mm256_and_si256(_mm256_cmpgt_epi16(value, belowLeast),
                                                                                  _mm256_cmpgt_epi16(value, right)));
        // Two mask bits a difference: the lower one of each pair.
        for (unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_or_si256(falling, rising))) & 0x55555555u; mask;
             mask &= mask - 1)
        {
            const std::size_t at = i + std::size_t(__builtin_ctz(mask)) / 2;
            extremes[found++] = {at, values[at]};
        }
    }
    return i;
}

// The places of `edges` (differences of `d`, `count` of them) refined as in
// fromDifferences(), eight at a time with the same float arithmetic in the
// same order; returns how many were placed into `out`.
__attribute__((target("avx2"))) std::size_t placeEdgesAvx2(const Extreme* edges, std::size_t edgeCount, const float* d,
                                                           std::size_t count, float* out)
{
    const __m256i zeroIndex = _mm256_setzero_si256(), lastIndex = _mm256_set1_epi32(int(count) - 1);
    const __m256i oneIndex = _mm256_set1_epi32(1);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), minusOne = _mm256_set1_ps(-1.0f);
    const __m256 two = _mm256_set1_ps(2.0f), half = _mm256_set1_ps(0.5f), minusHalf = _mm256_set1_ps(-0.5f);
    std::size_t e = 0;
    for (; e + 8 <= edgeCount; e += 8)
    {
        alignas(32) int indices[8];
        for (int q = 0; q < 8; ++q)
            indices[q] = int(edges[e + std::size_t(q)].index);
        const __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i*>(indices));
        // Edges at either end of the differences keep their place.
        const __m256i inner = _mm256_and_si256(_mm256_cmpgt_epi32(i, zeroIndex), _mm256_cmpgt_epi32(lastIndex, i));
        const __m256i before = _mm256_max_epi32(_mm256_sub_epi32(i, oneIndex), zeroIndex);
        const __m256i after = _mm256_min_epi32(_mm256_add_epi32(i, oneIndex), lastIndex);
        const __m256 here = _mm256_i32gather_ps(d, i, 4);
        const __m256 sign = _mm256_blendv_ps(one, minusOne, _mm256_cmp_ps(here, zero, _CMP_LT_OQ));
        const __m256 a = _mm256_mul_ps(sign, _mm256_i32gather_ps(d, before, 4)), b = _mm256_mul_ps(sign, here);
        const __m256 c = _mm256_mul_ps(sign, _mm256_i32gather_ps(d, after, 4));
        const __m256 curvature = _mm256_add_ps(_mm256_sub_ps(a, _mm256_mul_ps(two, b)), c);
        const __m256 peak = _mm256_div_ps(_mm256_mul_ps(half, _mm256_sub_ps(a, c)), curvature);
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(peak, minusHalf), half);
        const __m256 refined = _mm256_and_ps(_mm256_castsi256_ps(inner), _mm256_cmp_ps(curvature, zero, _CMP_LT_OQ));
        const __m256 offset = _mm256_and_ps(refined, clamped);
        _mm256_storeu_ps(out + e, _mm256_add_ps(_mm256_add_ps(_mm256_cvtepi32_ps(i), one), offset));
    }
    return e;
}
#endif

template <typename Step, typename Value>
float takeDifferences(const Value* values, std::size_t length)
{
    constexpr bool bytes = std::is_same_v<Value, std::uint8_t>;
    std::vector<float>& d = t_Differences;
    d.resize(length - 1);
    if constexpr (bytes)
        t_Steps.resize(length - 1);
    Step steepest = 0;
    std::size_t i = 0;
#ifdef WSX_AVX2_LOOPS
    if constexpr (bytes)
        if (useAvx2())
            i = byteDifferencesAvx2(values, length, d.data(), t_Steps.data(), steepest);
#endif
    for (; i + 1 < length; ++i)
    {
        const Step step = Step(values[i + 1]) - Step(values[i]);
        d[i] = float(step);
        if constexpr (bytes)
            t_Steps[i] = step;
        steepest = std::max(steepest, Step(step < 0 ? -step : step));
    }
    return float(steepest);
}
} // namespace

BarRuns BarRuns::fromProfile(const float* profile, std::size_t length, float minStep)
{
    return fromDifferences(length, length < 3 ? 0 : takeDifferences<float>(profile, length), minStep, false);
}

BarRuns BarRuns::fromRow(const std::uint8_t* row, std::size_t length, float minStep)
{
    return fromDifferences(length, length < 3 ? 0 : takeDifferences<std::int16_t>(row, length), minStep, true);
}

BarRuns BarRuns::fromDifferences(std::size_t length, float steepest, float minStep, bool wholeSteps)
{
    BarRuns runs;
    runs.m_Length = float(length);
    if (length < 3)
        return runs;
    const std::vector<float>& d = t_Differences;
    // At most one extreme a difference: the list is made long enough once
    // and filled without a check of its capacity each.
    if (t_Extremes.size() < d.size())
        t_Extremes.resize(d.size());
    Extreme* extremes = t_Extremes.data();
    std::size_t found = 0;
    // Edges first .. last - 1 of the same kind of list (no more edges than
    // extremes).
    if (t_Edges.size() < d.size())
        t_Edges.resize(d.size());
    Extreme* edges = t_Edges.data();
    std::size_t first = 0, last = 0;
    const float strong = std::max(minStep, kStrongShare * steepest);
    // Read once a row, for all three loops below.
    const VectorLevel level = vectorLevel();
    const float weak = kWeakShare * strong;

    // Keeps difference i when it is a local extreme (falling where a bar
    // begins, rising where it ends).
    const float* values = d.data();
    const std::size_t count = d.size();
    auto consider = [&](std::size_t i) {
        const float value = values[i];
        const float left = i > 0 ? values[i - 1] : 0, right = i + 1 < count ? values[i + 1] : 0;
        const bool falling = value < 0 && value <= left && value < right;
        const bool rising = value > 0 && value >= left && value > right;
        if (falling || rising)
            extremes[found++] = {i, value};
    };
    // Most differences are small (paper, the inside of strokes): only those
    // of at least `weak` are considered, found a block at a time.
    std::size_t i = 0;
#ifdef WSX_AVX2_LOOPS
    if (level >= VectorLevel::Avx2 && count > 0 && weak > 0)
    {
        // The first has no difference before it: looked at alone.
        if (std::fabs(values[0]) >= weak)
            consider(0);
        i = wholeSteps ? stepExtremesAvx2(t_Steps.data(), values, 1, count, weak, extremes, found)
                       : extremesAvx2(values, 1, count, weak, extremes, found);
    }
#endif
#if defined(__SSE2__)
    if (level >= VectorLevel::Sse2)
    {
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), weakSplat = _mm_set1_ps(weak);
        for (; i + 16 <= count; i += 16)
        {
            unsigned mask = 0;
            for (int q = 0; q < 4; ++q)
            {
                const __m128 magnitude = _mm_and_ps(_mm_loadu_ps(values + i + 4 * q), absMask);
                mask |= unsigned(_mm_movemask_ps(_mm_cmpge_ps(magnitude, weakSplat))) << (4 * q);
            }
            for (; mask; mask &= mask - 1)
                consider(i + std::size_t(__builtin_ctz(mask)));
        }
    }
#endif
    for (; i < count; ++i)
        if (std::fabs(values[i]) >= weak)
            consider(i);

    std::size_t lastStrong = 0; // index into `extremes` of the last edge kept
    for (std::size_t e = 0; e < found; ++e)
    {
        const Extreme& x = extremes[e];
        if (std::fabs(x.value) < strong)
            continue;
        if (last == 0 || (edges[last - 1].value < 0) != (x.value < 0))
        {
            edges[last++] = x;
            lastStrong = e;
            continue;
        }
        // Two edges of one kind: look for the missing one between them.
        const Extreme* best = nullptr;
        for (std::size_t m = lastStrong + 1; m < e; ++m)
            if ((extremes[m].value < 0) != (x.value < 0) &&
                (!best || std::fabs(extremes[m].value) > std::fabs(best->value)))
                best = &extremes[m];
        if (best)
        {
            edges[last++] = *best;
            edges[last++] = x;
        }
        else if (std::fabs(x.value) > std::fabs(edges[last - 1].value))
        {
            edges[last - 1] = x;
        }
        else
        {
            continue;
        }
        lastStrong = e;
    }
    if (last > first && edges[first].value > 0)
        ++first;
    if (last > first && edges[last - 1].value < 0)
        --last;
    edges += first;
    const std::size_t edgeCount = last - first;

    // Each edge's place refined by a parabola through its difference and its
    // neighbours'.
    runs.m_Edges.resize(edgeCount);
    std::size_t e = 0;
#ifdef WSX_AVX2_LOOPS
    if (level >= VectorLevel::Avx2)
        e = placeEdgesAvx2(edges, edgeCount, d.data(), d.size(), runs.m_Edges.data());
#endif
    for (; e < edgeCount; ++e)
    {
        const std::size_t i = edges[e].index;
        float offset = 0;
        if (i > 0 && i + 1 < d.size())
        {
            // Signed as the edge: a neighbour of the other kind pulls the peak away.
            const float sign = edges[e].value < 0 ? -1.0f : 1.0f;
            const float a = sign * d[i - 1], b = sign * d[i], c = sign * d[i + 1];
            const float curvature = a - 2 * b + c;
            if (curvature < 0)
                offset = std::clamp(0.5f * (a - c) / curvature, -0.5f, 0.5f);
        }
        runs.m_Edges[e] = float(i) + 1.0f + offset;
    }
    return runs;
}

BarRuns BarRuns::reversed() const
{
    BarRuns other;
    other.m_Length = m_Length;
    other.m_Edges.reserve(m_Edges.size());
    for (auto it = m_Edges.rbegin(); it != m_Edges.rend(); ++it)
        other.m_Edges.push_back(m_Length - *it);
    return other;
}
} // namespace barcode
} // namespace wsximaging
