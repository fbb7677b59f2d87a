// One scanner of a scanner list.
#pragma once

#include "WsxService/DTO/Dto.h"
#include "WsxService/Scan/ScannerInfo.h"

#include <memory>

namespace wsxcommunication
{
// Writes the held scanner's values at the time of writing.
class ScannerInfoDto : public Dto
{
public:
    /// Keeps the scanner entry (not a copy); throws std::invalid_argument for none.
    explicit ScannerInfoDto(std::shared_ptr<wsxscanning::ScannerInfo> scannerInfo);
    /// Reads a new scanner entry from JSON.
    explicit ScannerInfoDto(const web::json::value& value);
    ScannerInfoDto(const ScannerInfoDto&) = default;

    /// Reads "ScannerName" and "Connected" into a new entry; "ProductionMode" is not read.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_ScannerNameKey = "ScannerName";
    const std::string m_ProductionModeKey = "ProductionMode";
    const std::string m_ConnectedKey = "Connected";

    std::shared_ptr<wsxscanning::ScannerInfo> m_ScannerInfo;
};
} // namespace wsxcommunication
