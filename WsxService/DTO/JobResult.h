// The status of a scan or import job.
#pragma once

#include "WsxService/DTO/Result.h"

namespace wsxcommunication
{
// A task status whose "TokenID" is the job identifier, written again as "ScanJobID".
class JobResult : public StatusResult
{
public:
    JobResult() = default;
    JobResult(const JobResult&) = default;

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_NumberOfScannedImagesKey = "NumberOfScannedImages";
    const std::string m_ScanJobIDKey = "ScanJobID"; // written from m_TokenID, read back into it

    // The number of pages the job has received.
    std::int32_t m_NumberOfScannedImages = 0;
};
} // namespace wsxcommunication
