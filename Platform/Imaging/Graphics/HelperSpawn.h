// What a helper program started with posix_spawn gets of the agent's signal
// set-up: nothing. The agent blocks its termination signals in every thread
// and ignores SIGPIPE; a helper starts with none blocked and all at their
// defaults. Shared by the starters of the PDF page helper, the SANE helper
// and the window helper, with the words for how a helper ended.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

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

/* How a helper ended, from its wait status, for a log line or an error text. */
inline std::string describeHelperEnd(int status)
{
    if (WIFSIGNALED(status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    if (WIFEXITED(status))
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}
} // namespace platform
