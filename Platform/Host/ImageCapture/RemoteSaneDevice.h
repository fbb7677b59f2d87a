// An open SANE device, reached through a helper process of its own: the
// calls of a SANE handle, each bounded by its time limit (see
// SaneHelperProcess::Limits). A call whose helper dies, hangs past its limit
// or brings no page data for the silence limit throws HelperLost; the helper
// is gone then, and so is the device's session.
//
// Used by one thread at a time (the device's worker); kill() from any other.
#pragma once

#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include <sane/sane.h>

#include <memory>
#include <string>
#include <vector>

namespace platform
{
class RemoteSaneDevice
{
public:
    /// Starts a helper and opens `saneName` there. Returns sane_open's
    /// status; `device` is set when it is SANE_STATUS_GOOD.
    static SANE_Status open(const std::string& saneName, std::unique_ptr<RemoteSaneDevice>& device);

    /// Every option descriptor (the option count excluded).
    std::vector<sanewire::OptionRecord> descriptors();
    /// The option's value as the backend's bytes.
    SANE_Status getValue(SANE_Int index, std::vector<std::uint8_t>& value);
    /// Writes the option; `value` comes back as the backend left it.
    SANE_Status setValue(SANE_Int index, std::vector<std::uint8_t>& value, SANE_Int& info);
    SANE_Status parameters(SANE_Parameters& parameters);
    SANE_Status start();
    /// Has the helper send the running frame's data as the backend gives it
    /// (sane_read after sane_read, ahead of the agent), until the frame ends.
    void startStream();
    /// The next block of the stream into `destination`, which has room for
    /// `room` bytes: SANE_STATUS_GOOD with `received` bytes stored, or the
    /// status that ended the stream (SANE_STATUS_EOF at the frame's end).
    /// `excess` bytes of the block did not fit; they are read and dropped.
    SANE_Status readStream(std::uint8_t* destination, std::size_t room, std::size_t& received, std::size_t& excess);
    /// Ends a stream still running (its remaining blocks are dropped) and
    /// cancels the scan.
    void cancel();
    /// Kills the helper and throws HelperLost: the helper answered something
    /// the agent cannot take (`why`).
    [[noreturn]] void refuse(const std::string& why) { m_Process->lose(why); }

    /// Kills the helper (any thread): the call in progress throws HelperLost.
    void kill() { m_Process->kill(); }
    /// Between two calls (any thread): "" while the helper runs, else why it
    /// cannot answer (it ended, or a signal stopped it).
    std::string whyNotRunning() { return m_Process->whyNotRunning(); }
    /// Between two calls: true when a network connection of the backend's
    /// was closed by its far end. The net backend never connects a handle
    /// again: once its saned has gone, every call on the handle fails (or
    /// crashes the helper), and only a fresh open reaches the scanner.
    bool connectionClosed();

private:
    explicit RemoteSaneDevice(std::unique_ptr<SaneHelperProcess> process);
    std::vector<std::uint8_t> call(sanewire::Kind kind, const std::vector<std::uint8_t>& payload,
                                   sanewire::Kind expected, std::chrono::milliseconds limit);
    /// Runs `work`; a reply that does not decode kills the helper (HelperLost).
    template <typename Work>
    auto guarded(Work work) -> decltype(work());

    std::unique_ptr<SaneHelperProcess> m_Process;
    // When the running scan last brought page data (or started).
    SaneHelperProcess::Clock::time_point m_LastData;
    // From startStream() until the stream's last block was read.
    bool m_Streaming = false;
    // Where the bytes of a block that do not fit go.
    std::vector<std::uint8_t> m_Overflow;
};
} // namespace platform
