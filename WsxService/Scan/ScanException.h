// Errors of the scanner access layer, and the conversion of platform errors into them.
#pragma once

#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"

#include <memory>

namespace wsxscanning
{
class ScanException : public WsxException
{
public:
    explicit ScanException(std::int32_t code) : WsxException(static_cast<WsxErrorCode>(code)) {}
    ScanException(std::int32_t code, const std::string& details)
        : WsxException(static_cast<WsxErrorCode>(code), details)
    {
    }
};

class ScanCancelledException : public ScanException
{
public:
    ScanCancelledException() : ScanException(WsxException::ScanningCanceled) {}
};

class ScanDriverNotLoadedException : public ScanException
{
public:
    ScanDriverNotLoadedException() : ScanException(WsxException::DriverNotLoaded) {}
};

// 1 when a scan ended while the selected document feeder holds no paper.
enum ErrorContextFlag
{
    DefaultContext = 0,
    FeederEmptyAtScanEnd = 1
};

class ErrorConverter
{
public:
    // Platform code -9924 (cancelled) gives ScanCancelledException; -9931 in
    // the feeder-empty context gives -23; any other error its own code with
    // its description as details. No error gives an empty pointer.
    static std::shared_ptr<ScanException> getScanException(const PlatformError* error, ErrorContextFlag context);
    // Throws the conversion (as ScanException) of an error; returns for none.
    static void throwScanException(const PlatformError* error);
};
} // namespace wsxscanning
