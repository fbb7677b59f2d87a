// Concern: the agent's own HTTP/1.1 listener on one loopback address, plain
// or TLS: accepting connections, and on each one reading a request, handing
// it to the endpoint and writing the endpoint's reply, then the next.
//
// Every request that arrives is answered exactly once and every connection
// is released: a request the reader refuses (HttpRequestReader.h) gets the
// endpoint's error reply and the connection closes; a body whose memory is
// not free waits for it, unread, and gets 503 when the wait runs out; a
// request whose memory the system refuses gets 503 too (RequestFailure),
// from a reply made when the listener opened if need be; a TLS
// handshake that does not finish in time ends its connection; close() ends
// in bounded time. Nothing of one request outlives its reply on a kept
// connection, and after a burst of connections the memory they held goes
// back to the system. Reply heads are written by the listener itself, of any
// size, so no reply can grow beyond what it can send.
#pragma once

#include "WsxService/HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio::ssl
{
class context;
}

/// How a request that failed (with the exception being handled) is
/// answered: 503 when the memory or a thread it needed could not be had, so
/// that it may be tried again, else 500; with a short text for the client.
struct RequestFailure
{
    unsigned status;
    const char* text;

    /// Call only while an exception is handled.
    static RequestFailure ofCurrentException() noexcept;
};

/// Sizes and waits of one listener.
struct HttpLimits
{
    /// A request body above this is refused before it is read (413).
    std::size_t maxBodyBytes = std::size_t{256} << 20;
    /// The request line and the header fields together, with the line ends
    /// and the empty line that ends them (431 beyond).
    std::size_t maxHeadBytes = std::size_t{1} << 20;
    /// Paths longer than this, or of more segments, name no resource (404).
    std::size_t maxPathBytes = 4096;
    std::size_t maxPathSegments = 32;
    std::chrono::seconds handshakeTimeout{10};
    /// The longest a connection waits on its peer without progress: for the
    /// next request, for more of one, or for room to write a reply.
    std::chrono::seconds idleTimeout{120};
    /// How long a body waits for its memory before it is refused (503): in
    /// all, from its first wait, however often a chunked body waits to grow.
    std::chrono::seconds bodyMemoryWait{30};
    /// The bound on bodies held at once; the process's by default.
    std::shared_ptr<BodyMemory> bodyMemory = BodyMemory::process();
};

class HttpListener
{
public:
    using Limits = HttpLimits;
    struct State;

    /// Answers one request. Its copies share one answer: the first reply
    /// counts and later ones are dropped; a request whose last copy goes
    /// unanswered gets 500 with the endpoint's error reply. Any thread may
    /// answer; nothing is written once the listener has closed.
    class Responder
    {
    public:
        /// Made by the listener for the request it hands over on `connection`.
        Responder(std::weak_ptr<State> state, const void* connection);
        void operator()(HttpReply reply) const;

    private:
        struct Slot;
        std::shared_ptr<Slot> m_slot;
    };

    /// Takes a complete request; answers it through the responder, at once or later.
    using Handler = std::function<void(std::shared_ptr<HttpRequest> request, Responder respond)>;
    /// The reply to a request refused before it reaches the handler
    /// (unreadable, too large, no memory): the status and a short text.
    using Refusal = std::function<HttpReply(unsigned status, const std::string& text)>;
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
    /// thread; replies that come later are discarded. Safe to call twice.
    void close();

    const Limits& limits() const;
    /// The port it listens on once open (the one the system chose for port 0).
    unsigned short port() const;

private:
    std::shared_ptr<State> m_state;
};
