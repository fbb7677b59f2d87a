// The web API's session methods and the update methods.
#include "WsxService/DTO/Result.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Session/Session.h"
#include "WsxService/WsxHttpService.h"

using namespace web::http;
using wsxcommunication::Result;

namespace
{
// An optional integer parameter: `whenEmpty` when it is absent or empty.
int integerParameter(const http_request& request, const std::string& name, int whenEmpty)
{
    const std::string text = getParameter(request, name);
    return text.empty() ? whenEmpty : std::stoi(text);
}
} // namespace

void WsxHttpService::registerMethods()
{
    m_methods["getstatus"] = &WsxHttpService::getStatus_handler;
    m_methods["createsession"] = &WsxHttpService::createSession_handler;
    m_methods["endsession"] = &WsxHttpService::endSession_handler;
    m_methods["stopscanning"] = &WsxHttpService::stopScanning_handler;
    m_methods["endscanjob"] = &WsxHttpService::endScanJob_handler;
    m_methods["checkupdate"] = &WsxHttpService::checkUpdate_handler;
    m_methods["prepareupdate"] = &WsxHttpService::prepareUpdate_handler;
    m_methods["startupdate"] = &WsxHttpService::startUpdate_handler;
    registerImageMethods();
    registerScannerMethods();
}

std::shared_ptr<Result> WsxHttpService::getStatus_handler(http_request request, http_response)
{
    checkSession(request);
    if (m_statusAtHand)
        return std::move(m_statusAtHand);
    return m_session->getStatus(getParameter(request, "tokenid"));
}

std::shared_ptr<Result> WsxHttpService::createSession_handler(http_request request, http_response)
{
    const std::string app = getParameter(request, "app");
    const bool closeExisting = getParameter(request, "closeexisting") == "true";
    const std::string locale = getParameter(request, "locale");
    const int timeout = integerParameter(request, "timeout", 60);
    const std::string customize = getParameter(request, "customize");
    const int warnOption = integerParameter(request, "warndisableoption", 0);
    if (m_session && !closeExisting)
        throw WsxException(WsxException::SessionAlreadyOpen);
    // The new session is complete before the old one is released.
    auto session = std::make_shared<Session>(app, locale, timeout, customize, warnOption, requestOrigin(request));
    m_session = session;
    openSessionChanged();
    return m_session->getStatus("");
}

std::shared_ptr<Result> WsxHttpService::endSession_handler(http_request request, http_response)
{
    const std::string id = checkSession(request);
    m_session.reset();
    openSessionChanged();
    auto reply = std::make_shared<Result>();
    reply->m_SessionID = id;
    return reply;
}

std::shared_ptr<Result> WsxHttpService::stopScanning_handler(http_request request, http_response)
{
    requireSession();
    return m_session->stopScanning(getParameter(request, "scanjob"));
}

std::shared_ptr<Result> WsxHttpService::endScanJob_handler(http_request request, http_response)
{
    requireSession();
    return m_session->endScanJob(getParameter(request, "scanjob"));
}

std::shared_ptr<Result> WsxHttpService::checkUpdate_handler(http_request, http_response)
{
    throw WsxException(WsxException::InvalidOperation);
}

std::shared_ptr<Result> WsxHttpService::prepareUpdate_handler(http_request, http_response)
{
    throw WsxException(WsxException::InvalidOperation);
}

std::shared_ptr<Result> WsxHttpService::startUpdate_handler(http_request, http_response)
{
    throw WsxException(WsxException::InvalidOperation);
}
