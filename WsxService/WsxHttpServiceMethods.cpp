// Concern: the web API's session methods ("getstatus", "createsession",
// "endsession", "stopscanning", "endscanjob") and the update methods
// (WsxHttpService.cpp holds the route table).
#include "InternalCommon/WsxException.h"
#include "WsxService/DTO/Result.h"
#include "WsxService/Session/Session.h"
#include "WsxService/WsxHttpService.h"

using wsxcommunication::Result;

namespace
{
// An optional integer parameter: `whenEmpty` when it is absent or empty.
int integerParameter(const WebRequest& request, const std::string& name, int whenEmpty)
{
    const std::string text = getParameter(request, name);
    return text.empty() ? whenEmpty : std::stoi(text);
}
} // namespace

RouteReply WsxHttpService::statusReply(const WebRequest& request, std::shared_ptr<Result> atHand)
{
    checkSession(request);
    if (atHand)
        return atHand;
    return m_session->getStatus(getParameter(request, "tokenid"));
}

RouteReply WsxHttpService::getStatus_handler(const WebRequest& request)
{
    return statusReply(request, nullptr);
}

RouteReply WsxHttpService::createSession_handler(const WebRequest& request)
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

RouteReply WsxHttpService::endSession_handler(const WebRequest& request)
{
    const std::string id = checkSession(request);
    m_session.reset();
    openSessionChanged();
    auto reply = std::make_shared<Result>();
    reply->m_SessionID = id;
    return reply;
}

RouteReply WsxHttpService::stopScanning_handler(const WebRequest& request)
{
    requireSession();
    return m_session->stopScanning(getParameter(request, "scanjob"));
}

RouteReply WsxHttpService::endScanJob_handler(const WebRequest& request)
{
    requireSession();
    return m_session->endScanJob(getParameter(request, "scanjob"));
}

RouteReply WsxHttpService::checkUpdate_handler(const WebRequest&)
{
    throw WsxException(WsxException::InvalidOperation);
}

RouteReply WsxHttpService::prepareUpdate_handler(const WebRequest&)
{
    throw WsxException(WsxException::InvalidOperation);
}

RouteReply WsxHttpService::startUpdate_handler(const WebRequest&)
{
    throw WsxException(WsxException::InvalidOperation);
}
