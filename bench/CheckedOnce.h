// The one check a benchmark makes of its result before its timed loop.
#pragma once

#include <benchmark/benchmark.h>

namespace bench
{
/// Shows the check's measure as counter `counter` = `value`; when the check
/// has not `passed`, stops the benchmark with `error`, so that no figure is
/// shown for a wrong result, and answers false (the caller returns).
inline bool checkedOnce(benchmark::State& state, const char* counter, double value, bool passed, const char* error)
{
    state.counters[counter] = value;
    if (!passed)
        state.SkipWithError(error);
    return passed;
}
} // namespace bench
