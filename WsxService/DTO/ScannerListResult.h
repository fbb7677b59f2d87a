// The status of the scanner-list task, in the current form and in the "v1" form.
#pragma once

#include "WsxService/DTO/Result.h"
#include "WsxService/DTO/ScannerInfoDto.h"
#include "WsxService/Scan/ScannerInfo.h"

#include <memory>
#include <vector>

namespace wsxcommunication
{
// The scanners as an array of scanner objects, in the order the capture layer listed them.
class ScannerListResult : public StatusResult
{
public:
    ScannerListResult() = default;
    ScannerListResult(const ScannerListResult&) = default; // shares the elements

    /// Empties the list, then adds one entry per scanner, in order.
    void setScanners(const std::vector<std::shared_ptr<wsxscanning::ScannerInfo>>& scanners);

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_ScannersKey = "Scanners";

    std::vector<std::shared_ptr<ScannerInfoDto>> m_Scanners;
};

// The scanners as two arrays of names: connected ones and the others.
class ScannerListV1Result : public StatusResult
{
public:
    ScannerListV1Result() = default;
    ScannerListV1Result(const ScannerListV1Result&) = default;

    /// Reads the status keys and both name arrays (both required), and appends
    /// the scanners to the list, the connected ones first.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_ConnectedDevicesKey = "ConnectedDevices";
    const std::string m_UndetectedDevicesKey = "UndetectedDevices";

    std::vector<std::shared_ptr<wsxscanning::ScannerInfo>> m_Scanners;
};
} // namespace wsxcommunication
