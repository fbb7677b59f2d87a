// One web endpoint of the agent: a loopback listener under "scanservice",
// the method table of the web API and at most one client session.
#pragma once

#include "RequestQueue.h"

#include <cpprest/http_listener.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace wsxcommunication
{
class Result;
}
class Session;

class WsxHttpService
{
public:
    using Handler = std::shared_ptr<wsxcommunication::Result> (WsxHttpService::*)(
        web::http::http_request request, web::http::http_response response);

    WsxHttpService(const std::string& url, const std::string& version);
    virtual ~WsxHttpService();
    WsxHttpService(const WsxHttpService&) = delete;
    WsxHttpService& operator=(const WsxHttpService&) = delete;

    virtual std::unique_ptr<web::http::experimental::listener::http_listener>
    CreateListener(const std::string& url) const;

    // Makes the listener, registers the handlers and fills the method table.
    void Initialize();
    // Initialize(), then opens the listener and waits; a failure (such as the
    // port being in use) is thrown.
    virtual void Open();
    // Closes an opened listener and waits; does nothing otherwise.
    void Close();
    std::string GetUrl() const;

protected:
    void handle_get(web::http::http_request request);
    void handle_post(web::http::http_request request);
    void handle_options(web::http::http_request request);
    void handle_trace(web::http::http_request request);

    // Runs on the endpoint's worker, under m_mutex.
    void serveGet(web::http::http_request request);
    void servePost(web::http::http_request request);
    void replyNotFound(web::http::http_request& request, bool logged);

    void logHttpMessage(const web::http::http_request& request);
    void logHttpMessage(const web::http::http_response& response);

    std::shared_ptr<Session> m_session;
    std::map<std::string, Handler> m_methods;
    std::string m_url;
    std::mutex m_mutex;
    std::unique_ptr<web::http::experimental::listener::http_listener> m_listener;
    bool m_opened = false;
    std::shared_ptr<RequestQueue> m_queue;
};

// The path below "scanservice", percent-decoded and split at "/" (empty
// segments dropped); segment 0 is the client's version segment.
std::vector<std::string> requestPathSegments(const web::http::http_request& request);

// Adds the CORS headers, the date and (when none is set) the JSON content type.
void update_response_headers(const web::http::http_request& request, web::http::http_response& response);
