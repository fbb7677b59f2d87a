// The scan loop of a device's worker: sheet after sheet from SANE into page
// files, until the page limit, the end of the feeder's paper, an error or a
// stop. Runs on the device's worker only; it is the one place that starts,
// reads and cancels scans on a device.
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"
#include "Platform/Host/ImageCapture/RemoteSaneDevice.h"
#include "Platform/Host/ImageCapture/SaneOptions.h"
#include "InternalCommon/Tracer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace platform
{
/// One scan as the worker runs it: the request's settings and the selected
/// unit as it is when the scan starts.
struct ScanPlan
{
    ScanSettings settings;
    FunctionalUnitType unit = FunctionalUnitType::Flatbed;
    UnitSettings unitSettings;
    UnitProperties properties;
};

struct ScanLoopResult
{
    std::optional<PlatformError> error;
    unsigned pages = 0;
    /// The feeder had no paper for the first sheet.
    bool feederFoundEmpty = false;
    /// The device's helper was lost (the error says the scanner stopped
    /// answering); why, for the log.
    std::optional<std::string> helperLost;
};

/// What the loop needs from its device.
struct ScanLoopHost
{
    /// True once the scan was asked to stop.
    std::function<bool()> stopRequested;
    /// Waits up to the given time, less when a stop is requested.
    std::function<void(std::chrono::milliseconds)> pause;
    /// Runs `write`, which writes a page file and gives its path, and reports
    /// the page; false (nothing written) once the scan has ended for its
    /// requester (stopped, or ended by the watchdog).
    std::function<bool(const std::function<std::string()>& write)> deliverPage;
};

/// Runs one scan on `device`. Ends it with sane_cancel, as SANE wants after
/// every scan, a complete one included.
ScanLoopResult runScanLoop(RemoteSaneDevice& device, SaneOptions& options, const ScanPlan& plan,
                           const ScanLoopHost& host);
} // namespace platform
