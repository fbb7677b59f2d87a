// The scan loop of a device's worker: sheet after sheet from SANE into page
// files, until the page limit, the end of the feeder's paper, an error or a
// stop. Runs on the device's worker only; it is the one place that starts,
// reads and cancels scans on a SANE handle.
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"
#include "Platform/Host/ImageCapture/DeviceWatchdog.h"
#include "Platform/Host/ImageCapture/SaneOptions.h"
#include "InternalCommon/Tracer.h"

#include <sane/sane.h>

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
};

/// What the loop needs from its device.
struct ScanLoopHost
{
    /// True once the scan was asked to stop.
    std::function<bool()> stopRequested;
    /// Waits up to the given time, less when a stop is requested.
    std::function<void(std::chrono::milliseconds)> pause;
    /// A page file was written.
    std::function<void(const std::string& path)> pageWritten;
    /// Marks every backend call.
    DeviceWatchdog* watchdog = nullptr;
};

/// Runs one scan on `handle`. Ends it with sane_cancel, as SANE wants after
/// every scan, a complete one included.
ScanLoopResult runScanLoop(SANE_Handle handle, SaneOptions& options, const ScanPlan& plan, const ScanLoopHost& host);
} // namespace platform
