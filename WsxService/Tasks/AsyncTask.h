// Base of every task a session starts: an identifier, a status record guarded
// by the task's mutex, and a two-phase start (construct, then launch()).
#pragma once

#include "WsxService/DTO/Result.h"
#include "WsxService/Utils/Utils.h"

#include <memory>
#include <mutex>
#include <string>

class AsyncTaskInterface
{
public:
    virtual std::string getTaskId() = 0;
    // A new object holding a copy of the task's status.
    virtual std::shared_ptr<wsxcommunication::Result> getStatus() = 0;
    // The same when it can be had without waiting for the task's work, else
    // nothing (a task may hold its status for the whole of its work).
    virtual std::shared_ptr<wsxcommunication::Result> tryGetStatus() { return nullptr; }
    // Asks the task to stop; returns a status copy like getStatus().
    virtual std::shared_ptr<wsxcommunication::Result> stop() = 0;

    // Starts the task's work once it is fully made and held by a shared pointer.
    virtual void launch() {}
    // The owning session ends: stop what still runs so nothing outlives it.
    virtual void abandon() {}

    // True for jobs (scan, import and cloned jobs), which own a folder and images.
    virtual bool isJob() const { return false; }

    virtual ~AsyncTaskInterface() = default;
};

template <typename T>
class AsyncTask : public AsyncTaskInterface, public std::enable_shared_from_this<AsyncTask<T>>
{
public:
    AsyncTask() { m_Result.m_TokenID = wsxutils::GenerateId(); }
    explicit AsyncTask(const std::string& taskId) { m_Result.m_TokenID = taskId; }

    std::string getTaskId() override { return m_Result.m_TokenID; }

    std::shared_ptr<wsxcommunication::Result> getStatus() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return std::make_shared<T>(m_Result);
    }
    std::shared_ptr<wsxcommunication::Result> tryGetStatus() override
    {
        std::unique_lock<std::mutex> lock(m_Mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return nullptr;
        return std::make_shared<T>(m_Result);
    }

    std::shared_ptr<wsxcommunication::Result> stop() override { return getStatus(); }

    // Marks the task failed with the error of the exception in flight.
    void failWithCurrentException();

protected:
    std::mutex m_Mutex;
    T m_Result;
};

// Status fields of a failure: the WsxException's code and message, -1 and the
// text of any other exception, or -1 "Unknown error.".
void describeFailure(std::exception_ptr error, wsxcommunication::Result& result);

template <typename T>
void AsyncTask<T>::failWithCurrentException()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    describeFailure(std::current_exception(), m_Result);
    m_Result.m_StatusCode = wsxcommunication::TaskState::Failed;
}
