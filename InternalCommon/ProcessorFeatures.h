// What the processor the program runs on can do, asked once. Loops with an
// AVX2 build (compiled with __attribute__((target("avx2"))) beside their
// plain form) choose it at run time by this, never by a compiler-made
// resolver: such a resolver would be exported from a shared library and runs
// before a sanitizer's runtime is ready.
#pragma once

/// True when the processor runs AVX2 instructions; always false where the
/// compiler cannot build for it.
inline bool processorHasAvx2() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}
