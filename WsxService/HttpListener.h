// The agent's own HTTP/1.1 listener on one loopback address, plain or TLS.
//
// It accepts connections, reads each request completely (within the limits
// below) and hands it to the endpoint as a web::http::http_request, whose
// reply it then writes back; a reply whose body is a file (FileReplyBuffer)
// is sent from the file as it is read. Every request that arrives is answered exactly
// once and every connection is released: a request the parser cannot read is
// refused with an error reply, a TLS handshake that does not finish within a
// few seconds ends its connection, and close() ends in bounded time.
#pragma once

#include <cpprest/http_msg.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio::ssl
{
class context;
}

/// Sizes and waits of one listener.
struct HttpLimits
{
    /// A request body above this is refused before it is read (413).
    std::size_t maxBodyBytes = std::size_t{256} << 20;
    /// Request line and header fields together.
    std::size_t maxHeaderBytes = std::size_t{1} << 20;
    /// Paths longer than this, or of more segments, name no resource (404).
    std::size_t maxPathBytes = 4096;
    std::size_t maxPathSegments = 32;
    std::chrono::seconds handshakeTimeout{10};
    /// Waiting for a request on an idle connection, and reading one.
    std::chrono::seconds requestTimeout{120};
};

class HttpListener
{
public:
    using Limits = HttpLimits;

    /// Answers a complete request: the endpoint calls request.reply() and then
    /// `answered`, from any thread. A request not replied to by then gets 500.
    using Handler = std::function<void(web::http::http_request request, std::function<void()> answered)>;
    /// The reply to a request that is refused before it reaches the handler
    /// (unreadable, too large): the status and a short text for the client.
    using Refusal = std::function<web::http::http_response(web::http::status_code status, const std::string& text)>;
    /// Prepares the TLS context of an HTTPS listener.
    using TlsSetup = std::function<void(boost::asio::ssl::context& context)>;

    /// `url` is "http://127.0.0.1:<port>/<path>" or "https://..."; the latter
    /// needs `tlsSetup`.
    HttpListener(const std::string& url, Handler handler, Refusal refusal, TlsSetup tlsSetup = nullptr,
                 Limits limits = Limits());
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    /// Binds and starts accepting. A port in use throws boost::system::system_error
    /// with the address-in-use code; a TLS setup failure throws as well.
    void open();
    /// Stops accepting, drops every connection and waits for the listener's
    /// threads; replies that come later are discarded. Safe to call twice.
    void close();

    const Limits& limits() const;

    /// The listener's shared state (its connections hold it).
    struct State;

private:
    std::shared_ptr<State> m_state;
};

/// The request target made acceptable to web::uri: every byte that may not
/// stand in a path or query as it is ("[", "]", "#", spaces, non-ASCII, a "%"
/// that begins no escape) is percent-encoded; everything else is kept.
std::string normalizeRequestTarget(const std::string& target);
