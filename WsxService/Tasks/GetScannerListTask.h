// The task behind "getscannerlist": lists the scanners on its own thread.
// One template serves both reply forms (the scanner objects, and the "v1"
// pair of name lists).
#pragma once

#include "WsxService/Tasks/AsyncTask.h"
#include "WsxService/DTO/ScannerListResult.h"
#include "DefaultCapture/CaptureInterface.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Tasks/TaskThreads.h"

#include <memory>
#include <stdexcept>
#include <type_traits>

template <typename T>
class GetScannerListTask : public AsyncTask<T>
{
    static_assert(std::is_same<T, wsxcommunication::ScannerListResult>::value ||
                      std::is_same<T, wsxcommunication::ScannerListV1Result>::value,
                  "a scanner list reply");

public:
    explicit GetScannerListTask(std::shared_ptr<wsxscanning::CaptureInterface> capture) : m_Capture(std::move(capture))
    {
        if (!m_Capture)
            throw std::invalid_argument("GetScannerListTask needs a capture interface");
    }

    /// Starts the listing thread.
    void launch() override
    {
        {
            std::lock_guard<std::mutex> lock(this->m_Mutex);
            this->m_Result.m_Status = 0;
            this->m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
        }
        auto self = std::static_pointer_cast<GetScannerListTask>(this->shared_from_this());
        TaskThreads::spawn([self]() { self->list(); }, [self]() { self->failWithCurrentException(); });
    }

private:
    // Holds the task's lock for the whole listing: a status request waits
    // for the list.
    void list()
    {
        std::lock_guard<std::mutex> lock(this->m_Mutex);
        try
        {
            auto scanners = m_Capture->getScanners();
            if constexpr (std::is_same<T, wsxcommunication::ScannerListResult>::value)
                this->m_Result.setScanners(scanners);
            else
                this->m_Result.m_Scanners = scanners;
            this->m_Result.m_Status = 0;
            this->m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
        }
        catch (const std::exception& e)
        {
            const WsxException error = *e.what() ? WsxException(WsxException::UnknownError, e.what())
                                                 : WsxException(WsxException::UnknownError);
            this->m_Result.m_Status = error.getErrorCode();
            this->m_Result.m_StatusMessage = error.what();
            this->m_Result.m_StatusCode = wsxcommunication::TaskState::Failed;
        }
    }

    std::shared_ptr<wsxscanning::CaptureInterface> m_Capture;
};
