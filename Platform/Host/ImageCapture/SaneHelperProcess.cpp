/*
 * Wraps a HelperProcess running the SANE helper with framed, deadline-bounded reads and
 * process-wide bookkeeping. Every read goes through readFully(), which turns a timeout, a kill or
 * the helper's end into HelperLost and records whether the helper ever answered; that record
 * reaches unavailableReason() through the shared Settings. Limits, the helper path and the
 * counters are process-wide, kept under the Settings mutex or in atomics, so any thread may read
 * them while helpers run.
 */
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

namespace platform
{
namespace
{
using Clock = SaneHelperProcess::Clock;

// A helper that closed its channel is given this long to end, so that the
// error can say how it ended.
constexpr auto kEndPatience = std::chrono::milliseconds(500);

// Function-local, so that tests may set them from static initialisers.
struct Settings
{
    // Guards both fields below; limits() returns a copy taken under it.
    std::mutex lock;
    SaneHelperProcess::Limits limits;
    // How the last helper that ended without a word ended ("" once one answered).
    std::string endedUnheard;
};

Settings& settings()
{
    static Settings values;
    return values;
}

HelperLocation& location()
{
    static HelperLocation helper("wsx-sane");
    return helper;
}

// Counts only helpers whose first argument is "open"; g_running is handed to each launch and read
// by running().
std::atomic<unsigned long> g_openHelpers{0};
std::atomic<int> g_running{0};

} // namespace

SaneHelperProcess::Limits SaneHelperProcess::limits()
{
    std::lock_guard<std::mutex> lock(settings().lock);
    return settings().limits;
}

void SaneHelperProcess::setLimitsForTesting(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(settings().lock);
    settings().limits = limits;
}

std::string SaneHelperProcess::helperPath()
{
    return location().path();
}

void SaneHelperProcess::setHelperPathForTesting(const std::string& path)
{
    location().setForTesting(path);
}

unsigned long SaneHelperProcess::openHelpersStarted()
{
    return g_openHelpers.load();
}

std::string SaneHelperProcess::unavailableReason()
{
    const std::string helper = helperPath();
    // A program that cannot be run at all is reported first; only when it can is the last silent
    // end consulted, which reads "it <how it ended> before it answered".
    std::string why = HelperProcess::whyNotRunnable(helper);
    if (why.empty())
    {
        std::lock_guard<std::mutex> lock(settings().lock);
        why = settings().endedUnheard;
    }
    return why.empty() ? why : "The scanner helper '" + helper + "' cannot be run: " + why;
}

int SaneHelperProcess::running()
{
    return g_running.load();
}

SaneHelperProcess::SaneHelperProcess(const std::vector<std::string>& arguments)
{
    // Names the helper by its first argument, as "The scanner helper (open)", and prefixes every
    // message this object throws.
    m_What = "The scanner helper (" + (arguments.empty() ? std::string() : arguments.front()) + ")";
    HelperProcess::Launch launch;
    launch.program = helperPath();
    launch.arguments = arguments;
    launch.running = &g_running;
    try
    {
        m_Process = std::make_unique<HelperProcess>(launch);
    }
    catch (const HelperStartError& e)
    {
        // A start failure becomes HelperUnavailable, which callers catching HelperLost also
        // receive.
        throw HelperUnavailable(m_What + " cannot start: " + e.what());
    }
    // Counted only after the process started, so a failed start is not counted.
    if (!arguments.empty() && arguments.front() == "open")
        ++g_openHelpers;
}

SaneHelperProcess::~SaneHelperProcess()
{
    // The closing limit in force at destruction applies, not the one at start.
    m_Process->finish(limits().closing);
}

void SaneHelperProcess::kill()
{
    m_Process->kill();
}

std::string SaneHelperProcess::whyNotRunning()
{
    const std::string why = m_Process->whyNotRunning();
    return why.empty() ? why : m_What + " " + why;
}

void SaneHelperProcess::endInBackground()
{
    m_Process->finishInBackground(limits().closing);
}

void SaneHelperProcess::lose(const std::string& why)
{
    kill();
    throw HelperLost(m_What + " " + why);
}

void SaneHelperProcess::send(sanewire::Kind kind, const std::vector<std::uint8_t>& payload)
{
    const sanewire::FrameHeader header = sanewire::kFrames.header(kind, payload.size());
    // Requests are small, and a helper reads each before it answers: the
    // socket's buffer takes them whole.
    if (!m_Process->send(&header, sizeof header) || !m_Process->send(payload.data(), payload.size()))
        lose("ended");
}

void SaneHelperProcess::readFully(void* buffer, std::size_t size, Clock::time_point deadline)
{
    switch (m_Process->receive(buffer, size, deadline))
    {
    case HelperProcess::Receipt::Done:
        // Only the first non-empty read marks the helper as answered and clears the process-wide
        // note of a helper that ended unheard.
        if (!m_Answered && size > 0)
        {
            m_Answered = true;
            std::lock_guard<std::mutex> lock(settings().lock);
            settings().endedUnheard.clear();
        }
        return;
    case HelperProcess::Receipt::TimedOut:
        // lose() never returns, so these cases do not fall through.
        lose("did not answer in time");
    case HelperProcess::Receipt::Killed:
        lose("was stopped");
    case HelperProcess::Receipt::Ended:
    {
        // It closed its end: it is ending; say how.
        std::optional<int> status;
        const std::string end = m_Process->howItEnded(kEndPatience, &status);
        // No status after kEndPatience means the helper closed its channel but still runs; lose()
        // kills it.
        if (!status)
            lose(end); // still running
        // A normal exit before any answer is remembered for unavailableReason(); an exit by signal
        // is not, since that points at a backend's crash rather than the program.
        if (!m_Answered && WIFEXITED(*status))
        {
            // Not a backend's crash (that is a signal): the program itself.
            std::lock_guard<std::mutex> lock(settings().lock);
            settings().endedUnheard = "it " + end + " before it answered";
        }
        // The helper has already ended, so HelperLost is thrown without kill().
        throw HelperLost(m_What + " " + end);
    }
    }
}

sanewire::FrameHeader SaneHelperProcess::receiveHeader(sanewire::Kind expected, Clock::time_point deadline)
{
    sanewire::FrameHeader header;
    readFully(&header, sizeof header, deadline);
    // A frame the protocol rejects, or of another kind than expected, kills the helper before its
    // payload is read.
    if (!sanewire::kFrames.accepts(header) || header.kind != static_cast<std::uint32_t>(expected))
        lose("answered out of turn");
    return header;
}

void SaneHelperProcess::receivePayload(void* buffer, std::size_t size, Clock::time_point deadline)
{
    readFully(buffer, size, deadline);
}

std::vector<std::uint8_t> SaneHelperProcess::receive(sanewire::Kind expected, Clock::time_point deadline)
{
    const sanewire::FrameHeader header = receiveHeader(expected, deadline);
    // The whole payload is read into a buffer of the header's length by the same deadline.
    std::vector<std::uint8_t> payload(header.length);
    readFully(payload.data(), payload.size(), deadline);
    return payload;
}

std::vector<std::uint8_t> SaneHelperProcess::call(sanewire::Kind kind, const std::vector<std::uint8_t>& payload,
                                                  sanewire::Kind expected, Clock::time_point deadline)
{
    // The deadline bounds only the reply; send() takes none.
    send(kind, payload);
    return receive(expected, deadline);
}
} // namespace platform
