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
    // SANE's own texts (the agent does not load the library that has them).
    static const char* const kTexts[] = {"Success",
                                         "Operation not supported",
                                         "Operation was canceled",
                                         "Device busy",
                                         "Invalid argument",
                                         "End of file reached",
                                         "Document feeder jammed",
                                         "Document feeder out of documents",
                                         "Scanner cover is open",
                                         "Error during device I/O",
                                         "Out of memory",
                                         "Access to resource has been denied"};
    const int index = static_cast<int>(status);
    if (index >= 0 && index < static_cast<int>(sizeof kTexts / sizeof kTexts[0]))
        return kTexts[index];
    return "Unknown SANE status code " + std::to_string(index);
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
