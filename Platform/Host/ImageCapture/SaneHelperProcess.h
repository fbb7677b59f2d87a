// One running SANE helper (wsx-sane, see SaneHelperProtocol.h) as the agent
// sees it: a HelperProcess (InternalCommon/HelperProcess.h) spoken to in
// frames, each wait bounded by a deadline. The helper's standard output and
// error (whatever its backends print) go to the agent's standard error, its
// log.
//
// A helper that does not answer by the deadline, ends, or answers nonsense
// is killed at once and the call throws HelperLost: nothing in the agent
// ever waits on a backend beyond a call's limit. kill() may be called from
// any thread and makes the call in progress fail at once. Ending the object
// closes the socket, gives the helper a moment to close its device, kills it
// if it does not, and reaps it; a helper the kernel holds even past SIGKILL
// is reaped in the background.
#pragma once

#include "InternalCommon/HelperProcess.h"
#include "Platform/Host/ImageCapture/SaneHelperProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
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

/// The helper program is missing or cannot be run: no helper ever will be.
class HelperUnavailable : public HelperLost
{
public:
    using HelperLost::HelperLost;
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
    /// Why the helper program cannot be run ("The scanner helper '<path>'
    /// cannot be run: No such file or directory"), or "" when it can. A
    /// program that ended with a status before it said a word (the helper
    /// itself only does that when it cannot run at all, as when the loader
    /// misses a library) counts until a helper of the process answers.
    static std::string unavailableReason();

    /// Helpers started for devices ("open") since the process started.
    static unsigned long openHelpersStarted();
    /// Helpers running now (not yet reaped).
    static int running();

    /// Starts `wsx-sane <arguments>`; throws HelperUnavailable when it cannot.
    explicit SaneHelperProcess(const std::vector<std::string>& arguments);
    ~SaneHelperProcess();
    SaneHelperProcess(const SaneHelperProcess&) = delete;
    SaneHelperProcess& operator=(const SaneHelperProcess&) = delete;

    /// Sends a request.
    void send(sanewire::Kind kind, const std::vector<std::uint8_t>& payload);
    /// The next frame, which must be of `expected` kind, by `deadline`.
    std::vector<std::uint8_t> receive(sanewire::Kind expected, Clock::time_point deadline);
    /// The head of the next frame, which must be of `expected` kind; its
    /// payload is read with receivePayload().
    sanewire::FrameHeader receiveHeader(sanewire::Kind expected, Clock::time_point deadline);
    /// The next `size` bytes of the frame's payload.
    void receivePayload(void* buffer, std::size_t size, Clock::time_point deadline);
    /// Kills the helper and throws HelperLost: "<the helper> <why>".
    [[noreturn]] void lose(const std::string& why);
    /// send() and receive() in one.
    std::vector<std::uint8_t> call(sanewire::Kind kind, const std::vector<std::uint8_t>& payload,
                                   sanewire::Kind expected, Clock::time_point deadline);

    /// Kills the helper now (any thread); the call in progress, and every
    /// later one, throws HelperLost.
    void kill();
    /// Between two calls: "" while the helper runs, else "<the helper> <why>"
    /// (it ended, and is reaped, or a signal stopped it).
    std::string whyNotRunning();
    /// Lets the helper go without waiting (a lock may be held): closes the
    /// socket; a thread of its own gives it its moment to end, kills it
    /// then and reaps it.
    void endInBackground();

    pid_t pid() const { return m_Process->pid(); }

private:
    void readFully(void* buffer, std::size_t size, Clock::time_point deadline);

    std::string m_What;
    std::unique_ptr<HelperProcess> m_Process;
    bool m_Answered = false; // something came over the channel
};
} // namespace platform
