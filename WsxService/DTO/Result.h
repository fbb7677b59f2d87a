// The reply envelope of every method, and the status of a task.
#pragma once

#include "WsxService/DTO/Dto.h"

#include <cstdint>
#include <string>

namespace wsxcommunication
{
class Result : public Dto
{
public:
    Result();
    explicit Result(const web::json::value& value);
    // Copyable, not assignable: the key names are constants.
    Result(const Result&) = default;
    virtual ~Result() = default;

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_SessionIDKey = "SessionID";
    const std::string m_StatusKey = "Status";
    const std::string m_StatusMessageKey = "StatusMessage";
    const std::string m_VersionKey = "Version";

    std::string m_SessionID;
    std::int32_t m_Status = 0;
    std::string m_StatusMessage = "Success";
    std::string m_Version; // the application version when the object was made
};

class StatusResult : public Result
{
public:
    StatusResult() = default;
    explicit StatusResult(const web::json::value& value);
    StatusResult(const StatusResult&) = default;

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_StatusCodeKey = "StatusCode";
    const std::string m_TokenIDKey = "TokenID";

    // 0 running, 1 done, 2 cancelled, 3 failed.
    std::int32_t m_StatusCode = 0;
    std::string m_TokenID;
};
} // namespace wsxcommunication
