// One web endpoint of the agent: a loopback listener under "scanservice",
// the method table of the web API and at most one client session.
#pragma once

#include "Platform/Host/App/SerialWorker.h"
#include "WsxService/HttpListener.h"
#include "WsxService/RequestParsing.h"
#include "WsxService/Scan/Tag.h"

#include <cpprest/http_msg.h>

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

    // A plain listener for the URL whose requests come to this endpoint.
    virtual std::unique_ptr<HttpListener> CreateListener(const std::string& url);

    // Makes the listener and fills the method table.
    void Initialize();
    // Initialize(), then opens the listener; a failure (such as the port
    // being in use) is thrown.
    virtual void Open();
    // Closes an opened listener, lets the requests already received finish
    // (for a bounded time) and drops later ones; does nothing otherwise.
    void Close();
    std::string GetUrl() const;

protected:
    using Answered = std::function<void()>;
    // Every request the listener reads comes here; `answered` is called once
    // it has been replied to.
    void dispatch(web::http::http_request request, Answered answered);
    // The reply to a request the listener refuses before routing.
    web::http::http_response refusalReply(web::http::status_code status, const std::string& text) const;
    void handle_get(web::http::http_request request, Answered answered);
    void handle_post(web::http::http_request request, Answered answered);
    void handle_options(web::http::http_request request);
    void handle_trace(web::http::http_request request);
    void handle_other(web::http::http_request request);
    // Answers a "getstatus" on the listener's thread when that needs no wait:
    // the worker idle, the endpoint free and the task's status at hand. A
    // poll then costs no handing over between threads. False when the request
    // is left for the worker.
    bool serveStatusAtOnce(const web::http::http_request& request);
    // Runs on the listener's thread for every GET and POST: a request that
    // ends the open session ("endsession" naming it) or replaces it
    // ("createsession" with "closeexisting") stops the session's starting job
    // (an import splitting its pages) at once, before the worker, busy with
    // that job, gets to the request.
    void stopJobOfEndingSession(const web::http::http_request& request);
    // Tells the listener's threads which session is open now; on the worker.
    void openSessionChanged();
    // Queues the request for the endpoint's worker.
    void enqueue(web::http::http_request request, Answered answered,
                 void (WsxHttpService::*serve)(web::http::http_request));

    // Puts the web API's methods into the method table.
    void registerMethods();
    void registerImageMethods();
    void registerScannerMethods();

    // Runs on the endpoint's worker, under m_mutex.
    void serveGet(web::http::http_request request);
    void servePost(web::http::http_request request);
    // The routing GET and POST share: a path without a method segment, a
    // method of the table, a resource path without a session. True when the
    // request has been answered.
    bool routeMethodOrRefuse(web::http::http_request& request, const std::vector<std::string>& segments);
    void replyNotFound(web::http::http_request& request, bool logged);
    // Sends the response unless the handler has answered the request itself.
    void sendReply(web::http::http_request& request, web::http::http_response& response);

    // The common road: runs the handler, turns its reply or its error into the
    // JSON envelope, wraps it for JSONP and adds the CORS headers.
    void jsonp_handler(web::http::http_request request, Handler handler);

    // The session identifier the request names, when it is the open session's; else -4.
    std::string checkSession(const web::http::http_request& request);
    // The session identifier the request names: its "session" parameter, else
    // its first path segment after the version.
    static std::string requestedSession(const web::http::http_request& request);
    // -4 unless a session is open.
    void requireSession() const;

    void logHttpMessage(const web::http::http_request& request);
    void logHttpMessage(const web::http::http_response& response);

    // Method handlers.
    std::shared_ptr<wsxcommunication::Result> getStatus_handler(web::http::http_request request,
                                                                 web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> createSession_handler(web::http::http_request request,
                                                                     web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> endSession_handler(web::http::http_request request,
                                                                  web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> stopScanning_handler(web::http::http_request request,
                                                                    web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> endScanJob_handler(web::http::http_request request,
                                                                  web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> createImportJob_handler(web::http::http_request request,
                                                                       web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getImage_handler(web::http::http_request request,
                                                                web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getImageId_handler(web::http::http_request request,
                                                                  web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getMultiPageId_handler(web::http::http_request request,
                                                                      web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getImageDataString_handler(web::http::http_request request,
                                                                          web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getMultipartFormData_handler(web::http::http_request request,
                                                                            web::http::http_response response);
    // Session resource paths.
    std::shared_ptr<wsxcommunication::Result> getFiltersConfiguration_handler(web::http::http_request request,
                                                                               web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getImportedFile_handler(web::http::http_request request,
                                                                       web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> cloneImage_handler(web::http::http_request request,
                                                                  web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> processImage_handler(web::http::http_request request,
                                                                    web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getScannerList_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> loadScanner_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> loadScannerByName_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> createScanJob_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getTag_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> setTagIntegerValue_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> setTagRationalValue_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> setTagStringValue_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> getScannerSettings_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> setScannerSettings_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> showScannerUI_handler(web::http::http_request request,
                                                         web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> unloadScanner_handler(web::http::http_request request,
                                                         web::http::http_response response);
    // Shared by the three "settag" methods, which convert their values first.
    std::shared_ptr<wsxcommunication::Result> setTag_handler(web::http::http_request request,
                                                             wsxscanning::TagType type, std::int32_t value,
                                                             std::int32_t denominator, const std::string& text);
    std::shared_ptr<wsxcommunication::Result> checkUpdate_handler(web::http::http_request request,
                                                                   web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> prepareUpdate_handler(web::http::http_request request,
                                                                     web::http::http_response response);
    std::shared_ptr<wsxcommunication::Result> startUpdate_handler(web::http::http_request request,
                                                                   web::http::http_response response);

    std::shared_ptr<Session> m_session;
    std::map<std::string, Handler> m_methods;
    std::string m_url;
    std::mutex m_mutex;
    std::unique_ptr<HttpListener> m_listener;
    bool m_opened = false;
    // Handles the requests one at a time, in the order they arrived, off the
    // listener's threads (a handler may wait for a long operation).
    platform::SerialWorker m_worker;
    // Set when a handler has answered its request itself.
    bool m_requestAnswered = false;
    // The status serveStatusAtOnce took, for getStatus_handler to reply with.
    std::shared_ptr<wsxcommunication::Result> m_statusAtHand;
    // The open session as the listener's threads see it: its identifier and
    // what stops its starting job.
    std::mutex m_openSessionLock;
    std::string m_openSessionId;
    std::function<void()> m_stopStartingJob;
};

// Adds the CORS headers, the date and (when none is set) the JSON content type.
void update_response_headers(const web::http::http_request& request, web::http::http_response& response);
