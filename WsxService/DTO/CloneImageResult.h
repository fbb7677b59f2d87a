// The reply of a clone request: where the copy went.
#pragma once

#include "WsxService/DTO/Result.h"

namespace wsxcommunication
{
class CloneImageResult : public Result
{
public:
    /// The new image chain's decimal index (one image cloned) or the new job identifier (a whole job).
    explicit CloneImageResult(const std::string& target);
    CloneImageResult(const CloneImageResult&) = default;

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_TargetKey = "Target";

    std::string m_Target;
};
} // namespace wsxcommunication
