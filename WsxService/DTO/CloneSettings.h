// The body of a clone request: which image, or which whole job, to copy.
#pragma once

#include "WsxService/DTO/Dto.h"

namespace wsxcommunication
{
class CloneSettings : public Dto
{
public:
    /// Reads "Source" then "JobID", both required texts.
    explicit CloneSettings(const web::json::value& value);
    CloneSettings(const CloneSettings&) = default;

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_SourceKey = "Source";
    const std::string m_JobIDKey = "JobID";

    std::string m_Source; // the image to copy; empty text copies the whole job
    std::string m_JobID;  // the job the image belongs to
};
} // namespace wsxcommunication
