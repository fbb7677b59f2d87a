#include "WsxHttpService.h"

#include "Configuration.h"
#include "InternalCommon/Tracer.h"

using namespace web;
using namespace web::http;
using web::http::experimental::listener::http_listener;

WsxHttpService::WsxHttpService(const std::string& url, const std::string& version) : m_url(url)
{
    Configuration::m_Version = version;
}

WsxHttpService::~WsxHttpService()
{
    Close();
    if (m_queue)
        m_queue->stop();
}

std::unique_ptr<http_listener> WsxHttpService::CreateListener(const std::string& url) const
{
    return std::make_unique<http_listener>(utility::conversions::to_string_t(url));
}

void WsxHttpService::Initialize()
{
    m_listener = CreateListener(m_url);
    m_listener->support(methods::GET, [this](http_request request) { handle_get(request); });
    m_listener->support(methods::POST, [this](http_request request) { handle_post(request); });
    m_listener->support(methods::OPTIONS, [this](http_request request) { handle_options(request); });
    m_listener->support(methods::TRCE, [this](http_request request) { handle_trace(request); });
}

void WsxHttpService::Open()
{
    Initialize();
    if (!m_queue)
    {
        m_queue = std::make_shared<RequestQueue>();
        m_queue->start();
    }
    m_listener->open().wait();
    m_opened = true;
}

void WsxHttpService::Close()
{
    if (!m_listener || !m_opened)
        return;
    m_opened = false;
    try
    {
        m_listener->close().wait();
    }
    catch (const std::exception& e)
    {
        Tracer::getInstance().traceEvent(Tracer::error,
                                         std::string("Closing the listener failed: ") + e.what());
    }
    // Requests queued before the close are still answered.
    if (m_queue)
        m_queue->stop();
}

std::string WsxHttpService::GetUrl() const
{
    return m_url;
}

void WsxHttpService::handle_get(http_request request)
{
    std::weak_ptr<RequestQueue> queue = m_queue;
    request.content_ready().then([this, queue](pplx::task<http_request> ready) {
        http_request request = ready.get();
        if (auto target = queue.lock())
            target->push([this, request]() mutable { serveGet(request); });
    }).then([](pplx::task<void> done) {
        try
        {
            done.get();
        }
        catch (...)
        {
            // The connection went away before its body arrived.
        }
    });
}

void WsxHttpService::handle_post(http_request request)
{
    std::weak_ptr<RequestQueue> queue = m_queue;
    request.content_ready().then([this, queue](pplx::task<http_request> ready) {
        http_request request = ready.get();
        if (auto target = queue.lock())
            target->push([this, request]() mutable { servePost(request); });
    }).then([](pplx::task<void> done) {
        try
        {
            done.get();
        }
        catch (...)
        {
        }
    });
}

void WsxHttpService::handle_options(http_request request)
{
    // A preflight touches no state, so it is answered on the I/O thread.
    http_response response(status_codes::OK);
    update_response_headers(request, response);
    request.reply(response).then([](pplx::task<void> sent) {
        try
        {
            sent.get();
        }
        catch (...)
        {
        }
    });
}

void WsxHttpService::handle_trace(http_request request)
{
    // The library's default would echo the request headers back.
    http_response response(status_codes::MethodNotAllowed);
    response.headers().add(header_names::allow, "GET, POST, OPTIONS");
    request.reply(response).then([](pplx::task<void> sent) {
        try
        {
            sent.get();
        }
        catch (...)
        {
        }
    });
}

void WsxHttpService::serveGet(http_request request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto segments = requestPathSegments(request);
    replyNotFound(request, segments.size() >= 2);
}

void WsxHttpService::servePost(http_request request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto segments = requestPathSegments(request);
    replyNotFound(request, segments.size() >= 2);
}

void WsxHttpService::replyNotFound(http_request& request, bool logged)
{
    http_response response(status_codes::NotFound);
    if (logged)
        logHttpMessage(response);
    request.reply(response).wait();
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

std::vector<std::string> requestPathSegments(const http_request& request)
{
    const utility::string_t path = request.relative_uri().path();
    std::vector<std::string> segments;
    for (const auto& segment : uri::split_path(uri::decode(path)))
        segments.push_back(utility::conversions::to_utf8string(segment));
    return segments;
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
