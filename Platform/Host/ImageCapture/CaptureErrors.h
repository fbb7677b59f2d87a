// Error codes and error records of the image-capture layer.
//
// The layer reports failures as PlatformError records (code, domain,
// description). Codes below zero that are not in the service's code table are
// the layer's own; the scanner access code above it turns them into scan
// exceptions.
#pragma once

#include "InternalCommon/Tracer.h"

#include <sane/sane.h>

#include <stdexcept>
#include <string>

namespace platform
{
namespace captureerror
{
/// A scan ended because it was stopped.
constexpr long kScanCancelled = -9924;
/// The device is used by someone else; an open stays pending.
constexpr long kDeviceInUse = -9925;
/// The device session could not be opened.
constexpr long kOpenFailed = -9927;
/// A scan did not complete (also an empty document feeder).
constexpr long kScanFailed = -9931;
/// The document feeder is jammed (the service's own code for it).
constexpr long kPaperJam = -21;

/// The description of failures that come from a device that stopped answering.
constexpr const char* kNotAnswering = "The scanner stopped answering";
/// Why a helper was given up whose backend's network connection was closed
/// by its far end (for the log).
constexpr const char* kConnectionClosed = "The scanner's connection was closed by its far end";

constexpr const char* kSaneDomain = "SANE";
constexpr const char* kImagingDomain = "WsxImaging";
} // namespace captureerror

/// A change the device could not make: it stopped answering, or its
/// session is not open. Thrown by the setters that reach the device.
class DeviceError : public std::runtime_error
{
public:
    explicit DeviceError(const PlatformError& error) : std::runtime_error(error.description), m_Error(error) {}
    const PlatformError& error() const { return m_Error; }

private:
    PlatformError m_Error;
};

/// An error record of the SANE domain.
PlatformError makeSaneError(long code, const std::string& description);

/// The record of a failed sane_start or sane_read: a cancel gives -9924, a
/// jam -21, anything else -9931 with SANE's text.
PlatformError scanStatusError(SANE_Status status);

/// The record of a failed sane_open.
PlatformError openStatusError(SANE_Status status);

/// SANE's text for a status (as sane_strstatus gives it).
std::string saneStatusText(SANE_Status status);
} // namespace platform
