// Moving a whole buffer through a descriptor whose read, write or send may
// move only part of it, or be interrupted by a signal. Shared by the helper
// programs (wsx-pdfpage, wsx-sane, wsx-ui) and HelperProcess, their caller.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace platform
{
/* Calls `step(at, left)` (a read, write or send returning the bytes it
 * moved) until all `size` bytes from `at` have moved, again after EINTR.
 * False on an error or an end of file before that. */
template <typename Byte, typename Step>
bool transferWhole(Byte* at, std::size_t size, Step step)
{
    while (size > 0)
    {
        const ssize_t n = step(at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace platform
