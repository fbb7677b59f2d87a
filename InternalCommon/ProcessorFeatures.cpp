#include "InternalCommon/ProcessorFeatures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vectorlevel_detail
{
std::atomic<unsigned char> g_Level{kUnset};

VectorLevel firstLevel() noexcept
{
    VectorLevel level = processorVectorLevel();
    if (const char* asked = std::getenv("WSX_VECTOR_LEVEL"); asked && *asked)
    {
        bool known = false;
        for (VectorLevel candidate : {VectorLevel::Plain, VectorLevel::Sse2, VectorLevel::Avx2})
            if (std::strcmp(asked, vectorLevelName(candidate)) == 0)
            {
                level = candidate < level ? candidate : level;
                known = true;
            }
        if (!known)
            std::fprintf(stderr, "WSX_VECTOR_LEVEL=%s is none of plain, sse2, avx2: ignored\n", asked);
    }
    // Two first uses at once both work it out, to the same level.
    unsigned char expected = kUnset;
    g_Level.compare_exchange_strong(expected, static_cast<unsigned char>(level), std::memory_order_relaxed);
    return VectorLevel(g_Level.load(std::memory_order_relaxed));
}
} // namespace vectorlevel_detail

const char* vectorLevelName(VectorLevel level) noexcept
{
    switch (level)
    {
    case VectorLevel::Plain:
        return "plain";
    case VectorLevel::Sse2:
        return "sse2";
    case VectorLevel::Avx2:
        return "avx2";
    }
    return "?";
}

VectorLevel processorVectorLevel() noexcept
{
#ifdef WSX_AVX2_LOOPS
    static const VectorLevel best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? VectorLevel::Avx2 : VectorLevel::Sse2;
    }();
    return best;
#elif defined(__SSE2__)
    return VectorLevel::Sse2;
#else
    return VectorLevel::Plain;
#endif
}

VectorLevel setVectorLevel(VectorLevel level) noexcept
{
    const VectorLevel best = processorVectorLevel();
    const VectorLevel chosen = level < best ? level : best;
    vectorlevel_detail::g_Level.store(static_cast<unsigned char>(chosen), std::memory_order_relaxed);
    return chosen;
}
