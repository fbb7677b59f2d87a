// A helper program in a process of its own, spoken to over a socket: the
// one place that starts, reads from, kills and reaps our helpers (the SANE
// helper and the window helper of the agent, the PDF page helper of the
// imaging library). Each helper's own protocol lies on top, written with the
// wire of HelperWire.h, which both ends share.
//
//   HelperProcess            spawn, channel, deadline reads, kill, reap
//   HelperProcess::channel   the agent's end, for a main-loop watch
//   HelperProcess::howItEnded     after a read saw the end: how it ended
//   HelperProcess::whyNotRunning  a helper that ended or stopped between calls
//   HelperProcess::finishInBackground  ends and reaps without waiting
//   HelperProcess::Launch    what to start and where its output goes
//   HelperProcess::Receipt   how a read ended: Done, Ended, TimedOut, Killed
//   HelperStartError         the program could not be started
//   HelperLocation           where a helper program lies (tests may say)
//
// The process is started with posix_spawn (the agent has many threads; no
// fork), with no signal blocked and every signal at its default. Its channel
// is one end of a socket pair on descriptor kHelperChannelFd, never its
// standard output: whatever a library in the helper prints cannot be taken
// for a reply. Standard input reads /dev/null. No other descriptor of the
// caller's reaches the helper, whatever its close-on-exec flag.
//
// Reads wait at most until a deadline. kill() may be called from any thread:
// the read in progress ends at once with Killed. finish() closes the channel,
// gives the helper a moment to end by itself, kills it if it does not, and
// reaps it; one that the kernel holds even past SIGKILL (in the middle of
// device I/O) is reaped by a thread of its own. A caller that may not wait
// (a main loop watching channel()) ends the helper with finishInBackground:
// the same thread then gives it its grace, kills it and reaps it.
#pragma once

#include "InternalCommon/HelperWire.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform
{
/// The helper program is missing, cannot be run, or no process could be made.
class HelperStartError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class HelperProcess
{
public:
    using Clock = std::chrono::steady_clock;

    /// Where a standard output of the helper goes.
    enum class Output
    {
        Inherit,       // the caller's own descriptor
        StandardError, // the caller's standard error (its log)
        Discard        // /dev/null
    };

    struct Launch
    {
        std::string program;
        std::vector<std::string> arguments;
        Output standardOutput = Output::StandardError;
        Output standardError = Output::Inherit;
        /// Counted up while the process lives, down once it is reaped (may be null).
        std::atomic<int>* running = nullptr;
    };

    enum class Receipt
    {
        Done,
        Ended,    // the helper closed its end (it is ending, or ended)
        TimedOut, // the deadline passed
        Killed    // kill() was called
    };

    /// Starts the program; throws HelperStartError naming it when it cannot.
    explicit HelperProcess(const Launch& launch);
    /// finish() with a short grace.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    /// Writes all of `size` bytes; false when the helper has gone.
    bool send(const void* data, std::size_t size);
    /// Reads exactly `size` bytes by `deadline`.
    Receipt receive(void* buffer, std::size_t size, Clock::time_point deadline);

    /// After a read that saw the end: waits up to `patience` for the process
    /// to end and gives its wait status; none when it has not ended.
    std::optional<int> awaitEnd(std::chrono::milliseconds patience);
    /// awaitEnd() described: "ended with status 3", "ended by signal 9
    /// (Killed)", or "ended" when it has not ended by then. `waitStatus`
    /// (when given) gets the status, none when there is none.
    std::string howItEnded(std::chrono::milliseconds patience, std::optional<int>* waitStatus = nullptr);
    /// Between two calls: "" while the helper runs (or a debugger holds it);
    /// else why it cannot answer: how it ended (it is reaped then), or that a
    /// signal stopped it ("was stopped by signal 19 (Stopped (signal))").
    std::string whyNotRunning();
    /// Kills the helper now (any thread); every later read gives Killed.
    void kill();
    bool killed() const;
    /// Closes the channel, waits up to `grace` for the helper to end, kills
    /// it then, and reaps it. Called again, does nothing.
    void finish(std::chrono::milliseconds grace);
    /// finish() without waiting: closes the channel and reaps the helper now
    /// when it has ended, else leaves the grace, the kill and the reaping to
    /// a thread of its own. Called again, or after finish(), does nothing.
    void finishInBackground(std::chrono::milliseconds grace);

    /// The caller's end of the channel while it is open (-1 after finish),
    /// for a caller that watches it on a main loop and reads and writes it
    /// itself (it may make it non-blocking). Stays owned by this object.
    int channel() const { return m_Channel; }

    pid_t pid() const { return m_Pid; }
    const std::string& program() const { return m_Program; }

    /// "ended with status 3", "ended by signal 9 (Killed)".
    static std::string describeEnd(int waitStatus);
    /// Why `program` cannot be started as a helper (missing, not a file, not
    /// executable), or "" when it looks runnable.
    static std::string whyNotRunnable(const std::string& program);

private:
    // Reaps without waiting; true once the process is reaped. Needs m_Lock.
    bool reapLocked(int* status);
    // Closes the channel. Needs m_Lock.
    void closeChannelLocked();
    // Hands the process to a thread that waits up to `grace`, kills it and
    // reaps it. Needs m_Lock.
    void reapInBackgroundLocked(std::chrono::milliseconds grace);

    std::string m_Program;
    std::atomic<int>* m_Running = nullptr;
    pid_t m_Pid = -1;
    int m_Channel = -1;
    // Guards the process's fate: kill() never signals a pid already reaped.
    mutable std::mutex m_Lock;
    bool m_Reaped = false;
    bool m_Killed = false;
};

/// Where one helper program lies: Contents/Helpers/<name> of the bundle that
/// holds this code, found from the program (Contents/MacOS/wsx) or the
/// shared library (Contents/Frameworks/libWsxImaging.so) it is part of;
/// each of them has a copy of it. Test programs, which are neither, name the
/// helper themselves.
class HelperLocation
{
public:
    explicit HelperLocation(std::string name) : m_Name(std::move(name)) {}
    /// The helper's path; "" when the module holding this code cannot be found.
    std::string path() const;
    /// Replaces the helper (tests); "" returns to the bundle's.
    void setForTesting(const std::string& path);

private:
    const std::string m_Name;
    mutable std::mutex m_Lock;
    std::string m_Override; // under m_Lock
};
} // namespace platform
