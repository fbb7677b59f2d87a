// The reply envelope of every method, and the status of a task.
#pragma once

#include "WsxService/DTO/Dto.h"

#include <cstdint>
#include <string>

namespace wsxcommunication
{
/// The state of a task, sent as its "StatusCode". A task starts running; its
/// own code moves it to done, cancelled or failed when the work ends, and a
/// job goes back to running with every page it receives. A session whose
/// current task is running refuses to start another.
enum class TaskState : std::int32_t
{
    Running = 0,
    Done = 1,
    Cancelled = 2, // only a scan that ended with the scan-cancelled error
    Failed = 3,    // "Status" and "StatusMessage" then say why, where the task sets them
};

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

    // Read as any integer, so a status of another version keeps its value.
    TaskState m_StatusCode = TaskState::Running;
    std::string m_TokenID;
};
} // namespace wsxcommunication
