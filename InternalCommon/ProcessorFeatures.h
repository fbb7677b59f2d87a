// What the processor the program runs on can do, and which of it the vector
// loops use.
//
// Loops with an AVX2 build (compiled with __attribute__((target("avx2")))
// beside their plain form, where WSX_AVX2_LOOPS is defined) choose it at run
// time by vectorLevel(), never by a compiler-made resolver: such a resolver
// would be exported from a shared library and runs before a sanitizer's
// runtime is ready. A loop reads the level once a call (a row, a tile, a
// piece of text), never once a pixel.
//
// The level is the best the processor has unless lowered: by the
// environment variable WSX_VECTOR_LEVEL (plain, sse2 or avx2), read once at
// the first use, so that a whole test run or benchmark can take the plain
// loops; or by setVectorLevel(), with which a test runs the same input
// through each level. A level above what the processor has is taken as the
// processor's best. The agent and the imaging library keep one level each,
// both from the same variable; setVectorLevel() sets the level of the code
// it is linked with (tests and benchmarks link the library's static archive:
// one level for all).
#pragma once

#include <atomic>

/// Defined where the compiler builds the AVX2 loops beside the plain ones
/// (x86-64 with GCC or Clang).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WSX_AVX2_LOOPS 1
#endif

/// The vector instructions a loop may use, each level including those below.
enum class VectorLevel : unsigned char
{
    Plain, ///< no vector instructions of our own (what the compiler makes of plain C++)
    Sse2,  ///< SSE2 where a loop has an SSE2 form
    Avx2,  ///< AVX2 where a loop has an AVX2 form, SSE2 for the others
};

/// "plain", "sse2" or "avx2".
const char* vectorLevelName(VectorLevel level) noexcept;

/// The best level the processor runs and the build has loops for.
VectorLevel processorVectorLevel() noexcept;

namespace vectorlevel_detail
{
/// The level in force; kUnset until the first use.
constexpr unsigned char kUnset = 0xFF;
extern std::atomic<unsigned char> g_Level;
/// Works out the level at the first use (processor, environment).
VectorLevel firstLevel() noexcept;
} // namespace vectorlevel_detail

/// The level the vector loops use now.
inline VectorLevel vectorLevel() noexcept
{
    const unsigned char level = vectorlevel_detail::g_Level.load(std::memory_order_relaxed);
    if (__builtin_expect(level == vectorlevel_detail::kUnset, 0))
        return vectorlevel_detail::firstLevel();
    return VectorLevel(level);
}

/// Makes the loops use `level`, or the processor's best where it has less;
/// returns the level now in force. For tests and benchmarks: a loop running
/// on another thread meanwhile may take either level for its call.
VectorLevel setVectorLevel(VectorLevel level) noexcept;

/// True when the loops may use AVX2 (the processor has it, the build has the
/// loops and nothing lowered the level).
inline bool useAvx2() noexcept
{
    return vectorLevel() >= VectorLevel::Avx2;
}
