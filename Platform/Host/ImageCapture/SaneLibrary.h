// The SANE library's process-wide state: initialisation, the lock for calls
// that touch the backends' shared lists, and counters other parts consult.
//
// SANE promises nothing about threads. Calls on one device handle run on that
// device's worker; sane_get_devices, sane_open and sane_close, which walk and
// change the backends' device lists, are serialised with backendLock().
#pragma once

#include <memory>
#include <mutex>

namespace platform
{
class SaneLibrary
{
public:
    /// A hold on the library: the first hold calls sane_init, releasing the
    /// last one calls sane_exit. Every thread that makes SANE calls keeps a
    /// hold while it does. Counting happens under one lock, so an exit never
    /// overlaps a new init. The first hold also makes SIGPIPE harmless for
    /// the process in a way SANE's reader threads leave alone, and makes sure
    /// the process's exit ends within seconds even when one of those threads
    /// was killed holding a lock of the C library.
    static std::shared_ptr<void> acquire();

    /// True when the current init succeeded (only meaningful under a hold).
    static bool isInitialized();

    /// Held around sane_get_devices, sane_open and sane_close.
    static std::mutex& backendLock();

    /// Scans and opens in progress; discovery skips its poll while any runs.
    static void beginDeviceActivity();
    static void endDeviceActivity();
    static bool isDeviceActive();

    /// Number of sane_open calls made by this process (diagnostics and tests:
    /// names that discovery did not report are never opened).
    static unsigned long openCalls();
    static void countOpenCall();
};
} // namespace platform
