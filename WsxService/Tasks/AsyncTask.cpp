#include "WsxService/Tasks/AsyncTask.h"

#include "InternalCommon/WsxException.h"

void describeFailure(std::exception_ptr error, wsxcommunication::Result& result)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const WsxException& e)
    {
        result.m_Status = e.getErrorCode();
        result.m_StatusMessage = e.what();
    }
    catch (const std::exception& e)
    {
        result.m_Status = WsxException::UnknownError;
        result.m_StatusMessage = *e.what() ? e.what() : WsxException(WsxException::UnknownError).what();
    }
    catch (...)
    {
        result.m_Status = WsxException::UnknownError;
        result.m_StatusMessage = WsxException(WsxException::UnknownError).what();
    }
}
