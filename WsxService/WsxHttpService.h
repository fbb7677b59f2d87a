// Concern: one web endpoint of the agent: its loopback listener under
// "scanservice", its worker, at most one client session, and the road every
// request takes: dispatch by verb, the route table of the web API's methods
// and session resource paths, and the common road that runs a handler and
// turns its answer or its error into the reply (WebApiReply.h).
//
// Handlers are functions of the request that return a reply value; nothing
// of a request is kept in members. Requests are served one at a time, in
// order, on the endpoint's worker under its mutex; a "getstatus" whose answer
// needs no wait is served at once on the listener's thread.
#pragma once

#include "Platform/Host/App/SerialWorker.h"
#include "WsxService/HttpListener.h"
#include "WsxService/RequestParsing.h"
#include "WsxService/Scan/Tag.h"
#include "WsxService/WebApiReply.h"

#include <functional>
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
    /// A handler of the web API: reads the request, answers with a reply value.
    using Handler = RouteReply (WsxHttpService::*)(const WebRequest& request);
    /// The HTTP status of the reply whose envelope holds a handler's error.
    enum class FailureStatus : unsigned
    {
        /// The error travels in the envelope of a 200 reply.
        ok = 200,
        /// A file reply that cannot be delivered.
        internalServerError = 500,
    };
    /// A handler and the status of the envelope when it fails.
    struct Route
    {
        Handler handler = nullptr;
        FailureStatus failureStatus = FailureStatus::ok;
    };

    WsxHttpService(const std::string& url, const std::string& version);
    virtual ~WsxHttpService();
    WsxHttpService(const WsxHttpService&) = delete;
    WsxHttpService& operator=(const WsxHttpService&) = delete;

    /// A plain listener for the URL whose requests come to this endpoint.
    virtual std::unique_ptr<HttpListener> CreateListener(const std::string& url);

    /// Makes the listener and fills the method table.
    void Initialize();
    /// Initialize(), then opens the listener; a failure (such as the port
    /// being in use) is thrown.
    virtual void Open();
    /// Closes an opened listener, lets the requests already received finish
    /// (for a bounded time) and drops later ones; does nothing otherwise.
    void Close();
    std::string GetUrl() const;

protected:
    using Responder = HttpListener::Responder;

    /// A listener for the URL whose requests come to dispatch() and whose
    /// refusals are this web API's; TLS when `tlsSetup` prepares a context.
    std::unique_ptr<HttpListener> makeListener(const std::string& url, HttpListener::TlsSetup tlsSetup = nullptr);

    /// Every request the listener reads comes here.
    void dispatch(std::shared_ptr<HttpRequest> request, Responder respond);
    /// Answers a "getstatus" on the listener's thread when that needs no
    /// wait: the worker idle, the endpoint free and the task's status at
    /// hand. A poll then costs no handing over between threads. False when
    /// the request is left for the worker.
    bool serveStatusAtOnce(const WebRequest& request, const Responder& respond);
    /// Runs on the listener's thread for every GET and POST: a request that
    /// ends the open session ("endsession" naming it) or replaces it
    /// ("createsession" with "closeexisting") stops the session's starting
    /// job (an import splitting its pages) at once, before the worker, busy
    /// with that job, gets to the request.
    void stopJobOfEndingSession(const WebRequest& request);
    /// Tells the listener's thread which session is open now; on the worker.
    void openSessionChanged();
    /// Runs on the endpoint's worker, under m_mutex: routes a GET or POST.
    HttpReply serve(const WebRequest& request);
    /// The route of a session resource path (only while a session is open).
    const Route* resourceRoute(const WebRequest& request) const;

    /// The common road: checks the JSONP callback, runs the handler, turns
    /// its answer or its error into the reply, and logs both.
    template <class Run>
    HttpReply jsonp_handler(const WebRequest& request, Run run, FailureStatus failureStatus);

    /// Puts the web API's methods into the method table.
    void registerMethods();

    /// The session identifier the request names, when it is the open session's; else -4.
    std::string checkSession(const WebRequest& request) const;
    /// The session identifier the request names: its "session" parameter,
    /// else its first path segment after the version.
    static std::string requestedSession(const WebRequest& request);
    /// -4 unless a session is open.
    void requireSession() const;

    void logHttpMessage(const WebRequest& request) const;
    void logHttpMessage(const HttpReply& reply) const;

    // Method handlers.
    /// "getstatus": the status `atHand` when the caller has it, else the session's.
    RouteReply statusReply(const WebRequest& request, std::shared_ptr<wsxcommunication::Result> atHand);
    RouteReply getStatus_handler(const WebRequest& request);
    RouteReply createSession_handler(const WebRequest& request);
    RouteReply endSession_handler(const WebRequest& request);
    RouteReply stopScanning_handler(const WebRequest& request);
    RouteReply endScanJob_handler(const WebRequest& request);
    RouteReply createImportJob_handler(const WebRequest& request);
    RouteReply getImage_handler(const WebRequest& request);
    RouteReply getImageId_handler(const WebRequest& request);
    RouteReply getMultiPageId_handler(const WebRequest& request);
    RouteReply getImageDataString_handler(const WebRequest& request);
    RouteReply getMultipartFormData_handler(const WebRequest& request);
    // Session resource paths.
    RouteReply getFiltersConfiguration_handler(const WebRequest& request);
    RouteReply getImportedFile_handler(const WebRequest& request);
    RouteReply cloneImage_handler(const WebRequest& request);
    RouteReply processImage_handler(const WebRequest& request);
    // Scanner methods.
    RouteReply getScannerList_handler(const WebRequest& request);
    RouteReply loadScanner_handler(const WebRequest& request);
    RouteReply loadScannerByName_handler(const WebRequest& request);
    RouteReply createScanJob_handler(const WebRequest& request);
    RouteReply getTag_handler(const WebRequest& request);
    RouteReply setTagIntegerValue_handler(const WebRequest& request);
    RouteReply setTagRationalValue_handler(const WebRequest& request);
    RouteReply setTagStringValue_handler(const WebRequest& request);
    RouteReply getScannerSettings_handler(const WebRequest& request);
    RouteReply setScannerSettings_handler(const WebRequest& request);
    RouteReply showScannerUI_handler(const WebRequest& request);
    RouteReply unloadScanner_handler(const WebRequest& request);
    /// Shared by the three "settag" methods, which convert their values first.
    RouteReply setTag_handler(const WebRequest& request, wsxscanning::TagType type, std::int32_t value,
                              std::int32_t denominator, const std::string& text);
    RouteReply checkUpdate_handler(const WebRequest& request);
    RouteReply prepareUpdate_handler(const WebRequest& request);
    RouteReply startUpdate_handler(const WebRequest& request);

    std::shared_ptr<Session> m_session;
    /// The method table: method name (compared exactly) to route.
    std::map<std::string, Route> m_methods;
    std::string m_url;
    std::mutex m_mutex;
    std::unique_ptr<HttpListener> m_listener;
    bool m_opened = false;
    /// Handles the requests one at a time, in the order they arrived, off the
    /// listener's thread (a handler may wait for a long operation).
    platform::SerialWorker m_worker;
    /// The open session as the listener's thread sees it: its identifier
    /// and what stops its starting job.
    std::mutex m_openSessionLock;
    std::string m_openSessionId;
    std::function<void()> m_stopStartingJob;
};
