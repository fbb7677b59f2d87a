// One running SANE helper (wsx-sane, see SaneHelperProtocol.h) as the agent
// sees it: started with posix_spawn (the agent has many threads; no fork),
// spoken to in frames, each wait bounded by a deadline.
//
// A helper that does not answer by the deadline, ends, or answers nonsense
// is killed at once and the call throws HelperLost: nothing in the agent
// ever waits on a backend beyond a call's limit. kill() may be called from
// any thread and makes the call in progress fail at once. Ending the object
// closes the socket, gives the helper a moment to close its device, kills it
// if it does not, and reaps it; a helper the kernel holds even past SIGKILL
// is reaped in the background.
#pragma once

#include "Platform/Host/ImageCapture/SaneHelperProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform
{
/// The helper died, hung past its limit or broke the protocol; it is gone.
class HelperLost : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class SaneHelperProcess
{
public:
    using Clock = std::chrono::steady_clock;

    /// Time limits of the calls into a helper.
    struct Limits
    {
        std::chrono::milliseconds discovery{10000};
        std::chrono::milliseconds open{30000};
        std::chrono::milliseconds option{10000};
        /// A scan that brings no page data for this long has stopped answering
        /// (sane_start included: it may warm a lamp up).
        std::chrono::milliseconds silence{30000};
        /// How long a helper may take to close its device once let go.
        std::chrono::milliseconds closing{3000};
    };
    static Limits limits();
    /// Tests shorten the limits; they hold for every helper of the process.
    static void setLimitsForTesting(const Limits& limits);

    /// Where the helper lies: Contents/Helpers/wsx-sane of the bundle whose
    /// Contents/MacOS holds the running program.
    static std::string helperPath();
    /// Replaces the helper (tests); "" returns to the bundle's.
    static void setHelperPathForTesting(const std::string& path);

    /// Helpers started for devices ("open") since the process started.
    static unsigned long openHelpersStarted();
    /// Helpers running now (not yet reaped).
    static int running();

    /// Starts `wsx-sane <arguments>`; throws HelperLost when it cannot.
    explicit SaneHelperProcess(const std::vector<std::string>& arguments);
    ~SaneHelperProcess();
    SaneHelperProcess(const SaneHelperProcess&) = delete;
    SaneHelperProcess& operator=(const SaneHelperProcess&) = delete;

    /// Sends a request.
    void send(sanewire::Kind kind, const std::vector<std::uint8_t>& payload);
    /// The next frame, which must be of `expected` kind, by `deadline`.
    std::vector<std::uint8_t> receive(sanewire::Kind expected, Clock::time_point deadline);
    /// send() and receive() in one.
    std::vector<std::uint8_t> call(sanewire::Kind kind, const std::vector<std::uint8_t>& payload,
                                   sanewire::Kind expected, Clock::time_point deadline);

    /// Kills the helper now (any thread); the call in progress, and every
    /// later one, throws HelperLost.
    void kill();
    pid_t pid() const { return m_Pid; }

private:
    [[noreturn]] void lose(const std::string& why);
    void readFully(void* buffer, std::size_t size, Clock::time_point deadline);
    void end(std::chrono::milliseconds grace);

    std::string m_What;
    pid_t m_Pid = -1;
    int m_Socket = -1;
    // Guards the process's fate: kill() never signals a pid already reaped.
    std::mutex m_Lock;
    bool m_Reaped = false;
    bool m_Killed = false;
};
} // namespace platform
