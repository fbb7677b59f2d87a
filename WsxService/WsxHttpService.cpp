#include "WsxService/WsxHttpService.h"

#include "WsxService/Configuration.h"
#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Scan/ScanException.h"
#include "WsxService/Session/Session.h"
#include "WsxService/DTO/Result.h"
#include "WsxService/Utils/ClientText.h"

using namespace web;
using namespace web::http;

WsxHttpService::WsxHttpService(const std::string& url, const std::string& version) : m_url(url)
{
    Configuration::m_Version = version;
}

WsxHttpService::~WsxHttpService()
{
    Close();
}

std::unique_ptr<HttpListener> WsxHttpService::CreateListener(const std::string& url)
{
    return std::make_unique<HttpListener>(
        url, [this](http_request request, Answered answered) { dispatch(request, answered); },
        [this](status_code status, const std::string& text) { return refusalReply(status, text); });
}

void WsxHttpService::Initialize()
{
    m_listener = CreateListener(m_url);
    registerMethods();
}

void WsxHttpService::Open()
{
    Initialize();
    m_listener->open();
    m_opened = true;
}

void WsxHttpService::Close()
{
    if (!m_listener || !m_opened)
        return;
    m_opened = false;
    // The network side first: no request arrives any more and no reply is
    // written; then the request being handled ends (its waits are bounded).
    m_listener->close();
    m_worker.finish(std::chrono::seconds(60));
}

std::string WsxHttpService::GetUrl() const
{
    return m_url;
}

namespace
{
// True when the request's path ends in "/" and `method`: a cheap first test
// before the path is taken apart.
bool pathEndsWithMethod(const http_request& request, const std::string& method)
{
    const std::string path = request.request_uri().path();
    return path.size() > method.size() && path[path.size() - method.size() - 1] == '/' &&
           path.compare(path.size() - method.size(), method.size(), method) == 0;
}
} // namespace

void WsxHttpService::dispatch(http_request request, Answered answered)
{
    const auto& method = request.method();
    if (method == methods::GET || method == methods::POST)
        stopJobOfEndingSession(request);
    if (method == methods::GET)
    {
        if (serveStatusAtOnce(request))
            return answered();
        return handle_get(request, answered);
    }
    if (method == methods::POST)
        return handle_post(request, answered);
    if (method == methods::OPTIONS)
        handle_options(request);
    else if (method == methods::TRCE)
        handle_trace(request);
    else
        handle_other(request);
    answered();
}

http_response WsxHttpService::refusalReply(status_code status, const std::string& text) const
{
    auto reply = std::make_shared<wsxcommunication::Result>();
    reply->m_Status = WsxException::UnknownError;
    reply->m_StatusMessage = text;
    http_response response(status);
    update_response_headers(http_request(), response);
    response.set_body(reply->toJson().serialize());
    return response;
}

void WsxHttpService::enqueue(http_request request, Answered answered, void (WsxHttpService::*serve)(http_request))
{
    m_worker.post([this, request, answered, serve]() {
        try
        {
            (this->*serve)(request);
        }
        catch (const std::exception& e)
        {
            // The listener answers 500 for a request left without a reply.
            Tracer::getInstance().traceEvent(Tracer::error, std::string("Request failed: ") + e.what());
        }
        answered();
    });
}

void WsxHttpService::stopJobOfEndingSession(const http_request& request)
{
    const bool ends = pathEndsWithMethod(request, "endsession");
    if (!ends && !pathEndsWithMethod(request, "createsession"))
        return;
    const auto segments = requestPathSegments(request);
    if (segments.size() != 2)
        return;
    if (!ends && getParameter(request, "closeexisting") != "true")
        return;
    std::function<void()> stop;
    {
        std::lock_guard<std::mutex> lock(m_openSessionLock);
        if (m_openSessionId.empty() || (ends && requestedSession(request) != m_openSessionId))
            return;
        stop = m_stopStartingJob;
    }
    stop();
}

void WsxHttpService::openSessionChanged()
{
    std::lock_guard<std::mutex> lock(m_openSessionLock);
    m_openSessionId = m_session ? m_session->getSessionID() : std::string();
    m_stopStartingJob = m_session ? m_session->startingJobStopper() : std::function<void()>();
}

bool WsxHttpService::serveStatusAtOnce(const http_request& request)
{
    if (!pathEndsWithMethod(request, "getstatus"))
        return false;
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_worker.pending() != 0)
        return false;
    const auto segments = requestPathSegments(request);
    if (segments.size() != 2 || segments[1] != "getstatus")
        return false;
    try
    {
        if (m_session && m_session->getSessionID() == getParameter(request, "session"))
        {
            m_statusAtHand = m_session->tryGetStatus(getParameter(request, "tokenid"));
            if (!m_statusAtHand)
                return false;
        }
    }
    catch (...)
    {
        // An unknown token: the handler answers it with its error, at once.
    }
    jsonp_handler(request, &WsxHttpService::getStatus_handler);
    m_statusAtHand.reset();
    return true;
}

void WsxHttpService::handle_get(http_request request, Answered answered)
{
    enqueue(request, answered, &WsxHttpService::serveGet);
}

void WsxHttpService::handle_post(http_request request, Answered answered)
{
    enqueue(request, answered, &WsxHttpService::servePost);
}

void WsxHttpService::handle_options(http_request request)
{
    // A preflight touches no state, so it is answered on the listener's thread.
    http_response response(status_codes::OK);
    update_response_headers(request, response);
    request.reply(response);
}

void WsxHttpService::handle_trace(http_request request)
{
    // Answered like any verb the web API does not use, never echoed back.
    handle_other(request);
}

void WsxHttpService::handle_other(http_request request)
{
    http_response response(status_codes::MethodNotAllowed);
    response.headers().add(header_names::allow, "GET, POST, OPTIONS");
    request.reply(response);
}

bool WsxHttpService::routeMethodOrRefuse(http_request& request, const std::vector<std::string>& segments)
{
    if (segments.size() < 2)
    {
        replyNotFound(request, false);
        return true;
    }
    auto method = m_methods.find(segments[1]);
    if (method != m_methods.end())
    {
        jsonp_handler(request, method->second);
        return true;
    }
    // Session resource paths exist only while a session is open.
    if (!m_session)
    {
        replyNotFound(request, true);
        return true;
    }
    return false;
}

void WsxHttpService::serveGet(http_request request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto segments = requestPathSegments(request);
    if (routeMethodOrRefuse(request, segments))
        return;
    if (segments.size() == 3)
        return jsonp_handler(request, segments[2] == "filters" ? &WsxHttpService::getFiltersConfiguration_handler
                                                               : &WsxHttpService::getImportedFile_handler);
    if (segments.size() == 4)
        return jsonp_handler(request, &WsxHttpService::getImage_handler);
    replyNotFound(request, true);
}

void WsxHttpService::servePost(http_request request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto segments = requestPathSegments(request);
    if (routeMethodOrRefuse(request, segments))
        return;
    if (segments.size() == 2)
        return jsonp_handler(request, &WsxHttpService::cloneImage_handler);
    if (segments.size() == 4)
        return jsonp_handler(request, &WsxHttpService::processImage_handler);
    replyNotFound(request, true);
}

void WsxHttpService::replyNotFound(http_request& request, bool logged)
{
    http_response response(status_codes::NotFound);
    if (logged)
        logHttpMessage(response);
    request.reply(response).wait();
}

void WsxHttpService::sendReply(http_request& request, http_response& response)
{
    if (m_requestAnswered)
        return;
    m_requestAnswered = true;
    try
    {
        request.reply(response).wait();
    }
    catch (const std::exception& e)
    {
        Tracer::getInstance().traceEvent(Tracer::warning, std::string("Reply not sent: ") + e.what());
    }
}

void WsxHttpService::jsonp_handler(http_request request, Handler handler)
{
    m_requestAnswered = false;
    std::string callback = getParameter(request, "method");
    http_response response(status_codes::OK);
    std::shared_ptr<wsxcommunication::Result> reply = std::make_shared<wsxcommunication::Result>();
    std::string body;
    logHttpMessage(request);
    try
    {
        if (!isMethodNameValid(callback))
        {
            Tracer::getInstance().traceEvent(Tracer::error, "Invalid method name: " + callback);
            callback.clear();
            throw WsxException(WsxException::UnknownError);
        }
        reply = (this->*handler)(request, response);
    }
    catch (const wsxscanning::ScanException& e)
    {
        // A scanner error reaches the client with the code table's text for its code.
        WsxException(e.getErrorCode()).initResult(reply);
    }
    catch (const WsxException& e)
    {
        e.initResult(reply);
    }
    catch (const std::exception& e)
    {
        if (*e.what())
        {
            reply->m_Status = WsxException::UnknownError;
            reply->m_StatusMessage = e.what();
        }
        else
        {
            WsxException(WsxException::UnknownError).initResult(reply);
        }
    }
    catch (...)
    {
        WsxException(WsxException::UnknownError).initResult(reply);
    }

    if (reply)
    {
        // Every reply's text passes here: files are named relative to the data folder.
        reply->m_StatusMessage = wsxutils::clientText(reply->m_StatusMessage);
        if (m_session && reply->m_Status != WsxException::InvalidSession)
            reply->m_SessionID = m_session->getSessionID();
        body = reply->toJson().serialize();
    }
    if (!callback.empty())
        body = callback + "(" + body + ")";
    update_response_headers(request, response);
    if (!body.empty())
        response.set_body(body);
    logHttpMessage(response);
    sendReply(request, response);
}

std::string WsxHttpService::requestedSession(const http_request& request)
{
    std::string id = getParameter(request, "session");
    if (id.empty())
    {
        const auto segments = requestPathSegments(request);
        if (segments.size() > 1)
            id = segments[1];
    }
    return id;
}

std::string WsxHttpService::checkSession(const http_request& request)
{
    const std::string id = requestedSession(request);
    if (!m_session || m_session->getSessionID() != id)
        throw WsxException(WsxException::InvalidSession);
    return id;
}

void WsxHttpService::requireSession() const
{
    if (!m_session)
        throw WsxException(WsxException::InvalidSession);
}

void WsxHttpService::logHttpMessage(const http_request& request)
{
    Tracer& tracer = Tracer::getInstance();
    if (!tracer.isEnabled())
        return;
    if (tracer.getCurrentSeverityLevel() <= Tracer::debug)
        tracer.traceEvent(Tracer::debug, utility::conversions::to_utf8string(request.to_string()));
    else
        tracer.traceEvent(Tracer::info,
                          "Request: " + utility::conversions::to_utf8string(request.request_uri().to_string()));
}

void WsxHttpService::logHttpMessage(const http_response& response)
{
    Tracer& tracer = Tracer::getInstance();
    if (!tracer.isEnabled())
        return;
    if (tracer.getCurrentSeverityLevel() <= Tracer::debug)
        tracer.traceEvent(Tracer::debug, utility::conversions::to_utf8string(response.to_string()));
    else
        tracer.traceEvent(Tracer::info, "Response: " + std::to_string(response.status_code()));
}

void update_response_headers(const http_request& request, http_response& response)
{
    http_headers& headers = response.headers();
    headers.add("Access-Control-Allow-Methods", "POST,PUT,GET,OPTIONS");
    headers.add("Access-Control-Max-Age", "86400");
    headers.add("Access-Control-Allow-Origin", "*");
    headers.set_date(utility::datetime::utc_now());
    headers.add("Access-Control-Allow-Credentials", "true");
    const auto requested = request.headers().find("Access-Control-Request-Headers");
    if (requested != request.headers().end())
        headers.add("Access-Control-Allow-Headers", requested->second);
    if (!headers.has(header_names::content_type))
        headers.add(header_names::content_type, "application/json");
}
