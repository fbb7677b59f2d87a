#include "WsxService/WsxHttpService.h"

#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Configuration.h"
#include "WsxService/FileReplyBody.h"
#include "WsxService/DTO/Result.h"
#include "WsxService/Scan/ScanException.h"
#include "WsxService/Session/Session.h"
#include "WsxService/Utils/ClientText.h"

#include <boost/beast/http/status.hpp>

namespace
{
// At debug level the log holds each request and reply, with this much of a text body.
constexpr std::size_t kLoggedBodyBytes = 4096;

// Text bodies go to the log (their start); others by their size only.
void describeBody(std::string& text, const HttpFields& fields, std::string_view body)
{
    if (body.empty())
        return;
    const std::string type = fields.find("Content-Type").value_or("");
    const bool textual = type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
                         type.find("javascript") != std::string::npos;
    if (!textual)
    {
        text += "(" + std::to_string(body.size()) + " bytes)";
        return;
    }
    text.append(body.substr(0, kLoggedBodyBytes));
    if (body.size() > kLoggedBodyBytes)
        text += "... (" + std::to_string(body.size()) + " bytes)";
}

void describeFields(std::string& text, const HttpFields& fields)
{
    for (const auto& field : fields)
        text += field.first + ": " + field.second + "\r\n";
    text += "\r\n";
}

std::string describe(const HttpRequest& request)
{
    std::string text =
        request.method + " " + request.target + (request.version == 10 ? " HTTP/1.0" : " HTTP/1.1") + "\r\n";
    describeFields(text, request.fields);
    describeBody(text, request.fields, request.body.view());
    return text;
}

std::string describe(const HttpReply& reply)
{
    std::string text =
        "HTTP/1.1 " + std::to_string(reply.status) + " " +
        std::string(boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(reply.status))) + "\r\n";
    describeFields(text, reply.fields);
    if (reply.file)
        text += "(a file of " + std::to_string(reply.file->length()) + " bytes)";
    else
        describeBody(text, reply.fields, reply.body);
    return text;
}

// The one line a request or a reply is logged as above debug level.
std::string getSimplifiedInformation(const std::string& uri)
{
    return "Request: " + uri;
}

std::string getSimplifiedInformation(const HttpReply& reply)
{
    return "Response: " + std::to_string(reply.status);
}

// The reply to a request whose handling failed with the error being handled:
// 503 when its memory or thread could not be had, else 500 with the error's text.
HttpReply failedRequestReply()
{
    const RequestFailure failure = RequestFailure::ofCurrentException();
    if (failure.status == 503)
        return refusalReply(failure.status, failure.text);
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return refusalReply(500, std::string("Request failed: ") + e.what());
    }
    catch (...)
    {
        return refusalReply(500, failure.text);
    }
}

// The envelope of the error being handled: a scanner error with the code
// table's text for its code (a scanner's own code, which the table lacks,
// keeps its reason: no failure goes without one), the agent's own errors as
// they are, any other error as -1 with its text ("Unknown error." when it has
// none).
void describeFailure(const std::shared_ptr<wsxcommunication::Result>& envelope)
{
    try
    {
        throw;
    }
    catch (const wsxscanning::ScanException& e)
    {
        if (WsxException::errorMessages().count(e.getErrorCode()))
            WsxException(e.getErrorCode()).initResult(envelope);
        else
            e.initResult(envelope);
    }
    catch (const WsxException& e)
    {
        e.initResult(envelope);
    }
    catch (const std::exception& e)
    {
        if (*e.what())
        {
            envelope->m_Status = WsxException::UnknownError;
            envelope->m_StatusMessage = e.what();
        }
        else
        {
            WsxException(WsxException::UnknownError).initResult(envelope);
        }
    }
    catch (...)
    {
        WsxException(WsxException::UnknownError).initResult(envelope);
    }
}
} // namespace

WsxHttpService::WsxHttpService(const std::string& url, const std::string& version) : m_url(url)
{
    Configuration::m_Version = version;
}

WsxHttpService::~WsxHttpService()
{
    Close();
}

std::unique_ptr<HttpListener> WsxHttpService::makeListener(const std::string& url, HttpListener::TlsSetup tlsSetup)
{
    return std::make_unique<HttpListener>(
        url, [this](std::shared_ptr<HttpRequest> request, Responder respond) { dispatch(std::move(request), respond); },
        refusalReply, std::move(tlsSetup));
}

std::unique_ptr<HttpListener> WsxHttpService::CreateListener(const std::string& url)
{
    return makeListener(url);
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

void WsxHttpService::dispatch(std::shared_ptr<HttpRequest> http, Responder respond)
{
    std::shared_ptr<WebRequest> request;
    try
    {
        request = std::make_shared<WebRequest>(readWebRequest(std::move(http)));
    }
    catch (const std::exception& e)
    {
        return respond(refusalReply(400, std::string("Malformed request target: ") + e.what()));
    }
    const std::string& method = request->http->method;
    if (method == "GET" || method == "POST")
    {
        stopJobOfEndingSession(*request);
        if (method == "GET" && serveStatusAtOnce(*request, respond))
            return;
        m_worker.post([this, request, respond]() mutable {
            HttpReply reply;
            try
            {
                reply = serve(*request);
            }
            catch (...)
            {
                traceSwallowedException("Request");
                reply = failedRequestReply();
            }
            // The request and its body go before the reply leaves: a client
            // that sends its next body as soon as it reads the reply finds
            // this body's memory kept for it (RequestBody.cpp).
            request.reset();
            respond(std::move(reply));
        });
        return;
    }
    HttpReply reply;
    if (method == "OPTIONS")
    {
        // A preflight touches no state, so it is answered on the listener's thread.
        update_response_headers(request->http->fields, reply);
    }
    else
    {
        // Every verb the web API does not use, TRACE too (never echoed back).
        reply.status = 405;
        reply.fields.add("Allow", "GET, POST, OPTIONS");
    }
    respond(std::move(reply));
}

bool WsxHttpService::serveStatusAtOnce(const WebRequest& request, const Responder& respond)
{
    if (request.segments.size() != 2 || request.segments[1] != "getstatus")
        return false;
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_worker.pending() != 0)
        return false;
    std::shared_ptr<wsxcommunication::Result> atHand;
    try
    {
        if (m_session && m_session->getSessionID() == getParameter(request, "session"))
        {
            atHand = m_session->tryGetStatus(getParameter(request, "tokenid"));
            if (!atHand)
                return false;
        }
    }
    catch (...)
    {
        // An unknown token: the handler answers it with its error, at once.
    }
    respond(jsonp_handler(
        request, [&] { return statusReply(request, atHand); }, FailureStatus::ok));
    return true;
}

void WsxHttpService::stopJobOfEndingSession(const WebRequest& request)
{
    if (request.segments.size() != 2)
        return;
    const bool ends = request.segments[1] == "endsession";
    const bool replaces = request.segments[1] == "createsession" && getParameter(request, "closeexisting") == "true";
    if (!ends && !replaces)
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

HttpReply WsxHttpService::serve(const WebRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.segments.size() < 2)
        return notFoundReply();
    const auto method = m_methods.find(request.segments[1]);
    const Route* route = method != m_methods.end() ? &method->second : resourceRoute(request);
    if (!route)
    {
        HttpReply notFound = notFoundReply();
        logHttpMessage(notFound);
        return notFound;
    }
    return jsonp_handler(
        request, [&] { return (this->*route->handler)(request); }, route->failureStatus);
}

// The route table: the web API's methods by name, then the session resource
// paths, each with its handler and the status of its envelope on failure.

void WsxHttpService::registerMethods()
{
    constexpr auto ok = FailureStatus::ok;
    constexpr auto fileFailed = FailureStatus::internalServerError;
    struct Method
    {
        const char* name;
        Route route;
    };
    static const Method kMethods[] = {
        {"getstatus", {&WsxHttpService::getStatus_handler, ok}},
        {"createsession", {&WsxHttpService::createSession_handler, ok}},
        {"endsession", {&WsxHttpService::endSession_handler, ok}},
        {"getscannerlist", {&WsxHttpService::getScannerList_handler, ok}},
        {"loadscanner", {&WsxHttpService::loadScanner_handler, ok}},
        {"loadscannerbyname", {&WsxHttpService::loadScannerByName_handler, ok}},
        {"createscanjob", {&WsxHttpService::createScanJob_handler, ok}},
        {"createimportjob", {&WsxHttpService::createImportJob_handler, ok}},
        {"gettag", {&WsxHttpService::getTag_handler, ok}},
        {"settagintegervalue", {&WsxHttpService::setTagIntegerValue_handler, ok}},
        {"settagrationalvalue", {&WsxHttpService::setTagRationalValue_handler, ok}},
        {"settagstringvalue", {&WsxHttpService::setTagStringValue_handler, ok}},
        {"image", {&WsxHttpService::getImage_handler, fileFailed}},
        {"getimageid", {&WsxHttpService::getImageId_handler, ok}},
        {"getmultipageid", {&WsxHttpService::getMultiPageId_handler, ok}},
        {"getscannersettings", {&WsxHttpService::getScannerSettings_handler, ok}},
        {"setscannersettings", {&WsxHttpService::setScannerSettings_handler, ok}},
        {"showscannerui", {&WsxHttpService::showScannerUI_handler, ok}},
        {"stopscanning", {&WsxHttpService::stopScanning_handler, ok}},
        {"endscanjob", {&WsxHttpService::endScanJob_handler, ok}},
        {"unloadscanner", {&WsxHttpService::unloadScanner_handler, ok}},
        {"getimagedatastring", {&WsxHttpService::getImageDataString_handler, ok}},
        {"getmultipartformdata", {&WsxHttpService::getMultipartFormData_handler, ok}},
        {"checkupdate", {&WsxHttpService::checkUpdate_handler, ok}},
        {"prepareupdate", {&WsxHttpService::prepareUpdate_handler, ok}},
        {"startupdate", {&WsxHttpService::startUpdate_handler, ok}},
    };
    for (const auto& method : kMethods)
        m_methods[method.name] = method.route;
}

const WsxHttpService::Route* WsxHttpService::resourceRoute(const WebRequest& request) const
{
    constexpr auto ok = FailureStatus::ok;
    constexpr auto fileFailed = FailureStatus::internalServerError;
    // Session resource paths: verb, number of segments (with the version),
    // the third segment when it matters, the route. The first match wins.
    struct ResourcePath
    {
        const char* verb;
        std::size_t segments;
        const char* third;
        Route route;
    };
    static const ResourcePath kPaths[] = {
        {"GET", 3, "filters", {&WsxHttpService::getFiltersConfiguration_handler, ok}},
        {"GET", 3, nullptr, {&WsxHttpService::getImportedFile_handler, fileFailed}},
        {"GET", 4, nullptr, {&WsxHttpService::getImage_handler, fileFailed}},
        {"POST", 2, nullptr, {&WsxHttpService::cloneImage_handler, ok}},
        {"POST", 4, nullptr, {&WsxHttpService::processImage_handler, ok}},
    };
    // They exist only while a session is open.
    if (!m_session)
        return nullptr;
    for (const auto& path : kPaths)
        if (request.http->method == path.verb && request.segments.size() == path.segments &&
            (!path.third || request.segments[2] == path.third))
            return &path.route;
    return nullptr;
}

template <class Run>
HttpReply WsxHttpService::jsonp_handler(const WebRequest& request, Run run, FailureStatus failureStatus)
{
    std::string callback = getParameter(request, "method");
    logHttpMessage(request);
    auto envelope = std::make_shared<wsxcommunication::Result>();
    RouteReply answer = envelope;
    unsigned status = 200;
    if (!isMethodNameValid(callback))
    {
        Tracer::getInstance().traceEvent(Tracer::error, "Invalid method name: " + callback);
        callback.clear();
        WsxException(WsxException::UnknownError).initResult(envelope);
    }
    else
    {
        try
        {
            answer = run();
        }
        catch (...)
        {
            describeFailure(envelope);
            answer = envelope;
            status = static_cast<unsigned>(failureStatus);
            // A request whose memory could not be had may succeed later.
            if (const RequestFailure failure = RequestFailure::ofCurrentException(); failure.status == 503)
            {
                envelope->m_Status = WsxException::UnknownError;
                envelope->m_StatusMessage = failure.text;
                status = failure.status;
            }
        }
    }
    if (auto* result = std::get_if<std::shared_ptr<wsxcommunication::Result>>(&answer); result && *result)
    {
        // Every reply's text passes here: files are named relative to the data folder.
        (*result)->m_StatusMessage = wsxutils::clientText((*result)->m_StatusMessage);
        if (m_session && (*result)->m_Status != WsxException::InvalidSession)
            (*result)->m_SessionID = m_session->getSessionID();
    }
    HttpReply reply = httpReply(request.http->fields, status, std::move(answer), callback);
    logHttpMessage(reply);
    return reply;
}

std::string WsxHttpService::requestedSession(const WebRequest& request)
{
    std::string id = getParameter(request, "session");
    if (id.empty() && request.segments.size() > 1)
        id = request.segments[1];
    return id;
}

std::string WsxHttpService::checkSession(const WebRequest& request) const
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

void WsxHttpService::logHttpMessage(const WebRequest& request) const
{
    Tracer& tracer = Tracer::getInstance();
    if (!tracer.isEnabled())
        return;
    if (tracer.getCurrentSeverityLevel() <= Tracer::debug)
        tracer.traceEvent(Tracer::debug, describe(*request.http));
    else
        tracer.traceEvent(Tracer::info, getSimplifiedInformation(request.uri));
}

void WsxHttpService::logHttpMessage(const HttpReply& reply) const
{
    Tracer& tracer = Tracer::getInstance();
    if (!tracer.isEnabled())
        return;
    if (tracer.getCurrentSeverityLevel() <= Tracer::debug)
        tracer.traceEvent(Tracer::debug, describe(reply));
    else
        tracer.traceEvent(Tracer::info, getSimplifiedInformation(reply));
}
