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
    /// The next block of page data; SANE_STATUS_GOOD with no bytes when the
    /// backend has none yet.
    SANE_Status read(std::vector<std::uint8_t>& block);
    void cancel();

    /// Kills the helper (any thread): the call in progress throws HelperLost.
    void kill() { m_Process->kill(); }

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
};
} // namespace platform
