// What a helper program started with posix_spawn gets of the agent's signal
// set-up: nothing. The agent blocks its termination signals in every thread
// and ignores SIGPIPE; a helper starts with none blocked and all at their
// defaults. Shared by the PDF page helper's starter and the SANE helper's.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace platform
{
/* Fills `attributes` (made with posix_spawnattr_init) so that the spawned
 * program starts with no signal blocked and every signal at its default. */
inline void clearSignalsForHelper(posix_spawnattr_t& attributes)
{
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
} // namespace platform
