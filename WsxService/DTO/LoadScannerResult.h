// The status of the scanner load, selection and recent-scanner tasks.
#pragma once

#include "WsxService/DTO/Result.h"

namespace wsxcommunication
{
// A task status with the loaded scanner's name, written under two keys.
class LoadScannerResult : public StatusResult
{
public:
    LoadScannerResult() = default;
    LoadScannerResult(const LoadScannerResult&) = default;

    /// Reads the status keys, then "ScannerModel" into the name; "DeviceConnectionName" is not read.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_ScannerModelKey = "ScannerModel";
    const std::string m_DeviceConnectionNameKey = "DeviceConnectionName";

    // The loaded scanner's name, empty while none is loaded; written as both keys.
    std::string m_ScannerName;
};
} // namespace wsxcommunication
