#include "Platform/Host/ImageCapture/CaptureErrors.h"

namespace platform
{
PlatformError makeSaneError(long code, const std::string& description)
{
    PlatformError error;
    error.code = code;
    error.domain = captureerror::kSaneDomain;
    error.description = description;
    return error;
}

std::string saneStatusText(SANE_Status status)
{
    const char* text = sane_strstatus(status);
    return text ? text : "Unknown SANE status " + std::to_string(static_cast<int>(status));
}

PlatformError scanStatusError(SANE_Status status)
{
    switch (status)
    {
    case SANE_STATUS_CANCELLED:
        return makeSaneError(captureerror::kScanCancelled, "Scan cancelled");
    case SANE_STATUS_JAMMED:
        return makeSaneError(captureerror::kPaperJam, saneStatusText(status));
    default:
        return makeSaneError(captureerror::kScanFailed, saneStatusText(status));
    }
}

PlatformError openStatusError(SANE_Status status)
{
    if (status == SANE_STATUS_DEVICE_BUSY)
        return makeSaneError(captureerror::kDeviceInUse, saneStatusText(status));
    return makeSaneError(captureerror::kOpenFailed, saneStatusText(status));
}
} // namespace platform
