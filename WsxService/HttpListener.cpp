// The listener's connections (see HttpListener.h). One file of about 650
// lines on purpose: reading a request, writing a reply and sending a file body
// are steps of one connection object and share its state and timers.
#include "WsxService/HttpListener.h"

#include "WsxService/FileReplyBody.h"

#include "InternalCommon/Tracer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <cctype>
#include <cstring>
#include <system_error>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <type_traits>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using web::http::http_request;
using web::http::http_response;

namespace
{
// Threads that run the network side of one listener; request handling itself
// runs on the endpoint's own worker.
constexpr int kIoThreads = 1;
// How long a refused request's remaining bytes are read and dropped before the
// connection closes, so that the client reads the refusal instead of a reset.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kReadBufferBytes = 64 * 1024;

using Body = bhttp::vector_body<unsigned char>;
// A file body goes out in blocks of this size as it is read, so that its
// first bytes leave before the rest is read and it is never held whole.
constexpr std::size_t kFileBlockBytes = std::size_t{2} << 20;
// Request bodies from this size on are taken in huge pages (see prepareBody).
constexpr std::uint64_t kHugeBodyBytes = std::uint64_t{8} << 20;

bool isPathByte(unsigned char c)
{
    return std::isalnum(c) || (c != 0 && std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr);
}

// False for a path too long or of too many segments to name any resource;
// those are answered at once, before any splitting or decoding.
bool pathWithinLimits(beast::string_view target, const HttpListener::Limits& limits)
{
    const std::size_t queryStart = target.find('?');
    const beast::string_view path = target.substr(0, queryStart);
    if (path.size() > limits.maxPathBytes)
        return false;
    std::size_t separators = 0;
    for (char c : path)
        if (c == '/' && ++separators > limits.maxPathSegments)
            return false;
    return true;
}
} // namespace

std::string normalizeRequestTarget(const std::string& target)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string normalized;
    normalized.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(target[i]);
        const bool escape = c == '%' && i + 2 < target.size() &&
                            std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(target[i + 2]));
        if (isPathByte(c) || escape)
        {
            normalized += static_cast<char>(c);
        }
        else
        {
            normalized += '%';
            normalized += kHex[c >> 4];
            normalized += kHex[c & 15];
        }
    }
    return normalized;
}

struct HttpListener::State : std::enable_shared_from_this<HttpListener::State>
{
    std::string host;
    unsigned short port = 0;
    Handler handler;
    Refusal refusal;
    TlsSetup tlsSetup;
    Limits limits;

    std::unique_ptr<net::io_context> io;
    std::unique_ptr<net::ssl::context> tls;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<net::steady_timer> acceptRetry;
    std::vector<std::thread> threads;

    // Guards `open`: replies are posted to a connection only while it is set,
    // so none reaches the network side once close() has begun.
    std::mutex lock;
    bool open = false;
    // Connections whose request is with the handler: nothing else holds them
    // until the reply comes. Cleared by close() while the I/O context lives.
    std::map<const void*, std::shared_ptr<void>> awaitingReply;

    void accept();
};

namespace
{
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>>
{
public:
    Connection(const std::shared_ptr<HttpListener::State>& state, Stream stream)
        : m_state(state), m_limits(state->limits), m_stream(std::move(stream))
    {
        // The parser reads at most what the buffer has room for: a small
        // buffer would take a body in hundreds of bytes per read.
        m_buffer.reserve(kReadBufferBytes);
    }

    void start();

private:
    tcp::socket& socket() { return beast::get_lowest_layer(m_stream).socket(); }
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(m_stream); }

    void readHeader()
    {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_limits.maxHeaderBytes));
        m_parser->body_limit(m_limits.maxBodyBytes);
        lowest().expires_after(m_limits.requestTimeout);
        bhttp::async_read_header(m_stream, m_buffer, *m_parser,
                                 [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                     self->onHeader(ec);
                                 });
    }

    void onHeader(beast::error_code ec)
    {
        if (ec)
            return onReadError(ec);
        auto& head = m_parser->get();
        if (!pathWithinLimits(head.target(), m_limits))
            return sendPlain(http_response(web::http::status_codes::NotFound));
        if (m_parser->is_done())
            return dispatch();
        if (beast::iequals(head[bhttp::field::expect], "100-continue"))
        {
            auto interim = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
            bhttp::async_write(m_stream, *interim,
                               [self = this->shared_from_this(), interim](beast::error_code ec, std::size_t) {
                                   if (ec)
                                       return;
                                   self->readBody();
                               });
            return;
        }
        readBody();
    }

    // A large body's memory is taken at once, in huge pages where the kernel
    // offers them: filled page by page, a body of megabytes costs thousands
    // of page faults.
    void prepareBody()
    {
        const auto length = m_parser->content_length();
        if (!length || *length < kHugeBodyBytes || *length > m_limits.maxBodyBytes)
            return;
        auto& body = m_parser->get().body();
        body.reserve(static_cast<std::size_t>(*length));
        const auto start = reinterpret_cast<std::uintptr_t>(body.data());
        const std::uintptr_t huge = std::uintptr_t{2} << 20;
        const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
        const std::uintptr_t end = (start + body.capacity()) & ~(huge - 1);
        if (end > first)
            ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }

    void readBody()
    {
        prepareBody();
        lowest().expires_after(m_limits.requestTimeout);
        bhttp::async_read(m_stream, m_buffer, *m_parser,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec)
                                  return self->onReadError(ec);
                              self->dispatch();
                          });
    }

    // Network failures and time-outs end the connection; a request the parser
    // refuses gets an error reply first.
    void onReadError(beast::error_code ec)
    {
        if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
            ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category())
            return;
        if (ec == bhttp::error::body_limit)
            return refuse(web::http::status_codes::RequestEntityTooLarge,
                          "Request body larger than " + std::to_string(m_limits.maxBodyBytes) + " bytes");
        if (ec == bhttp::error::header_limit)
            return refuse(431, "Request header larger than " + std::to_string(m_limits.maxHeaderBytes) + " bytes");
        refuse(web::http::status_codes::BadRequest, "Malformed request: " + ec.message());
    }

    void refuse(web::http::status_code status, const std::string& text)
    {
        Tracer::getInstance().traceEvent(Tracer::warning, "Request refused: " + text);
        http_response response(status);
        try
        {
            response = m_state->refusal(status, text);
        }
        catch (...)
        {
        }
        m_keepAlive = false;
        write(response);
    }

    void sendPlain(http_response response)
    {
        m_keepAlive = false;
        write(response);
    }

    void dispatch()
    {
        auto& parsed = m_parser->get();
        m_keepAlive = parsed.keep_alive();
        http_request request{web::http::method(std::string(parsed.method_string()))};
        try
        {
            request.set_request_uri(web::uri(normalizeRequestTarget(std::string(parsed.target()))));
        }
        catch (const std::exception& e)
        {
            return refuse(web::http::status_codes::BadRequest, std::string("Malformed request target: ") + e.what());
        }
        for (const auto& field : parsed)
            request.headers().add(std::string(field.name_string()), std::string(field.value()));
        std::vector<unsigned char> body = std::move(parsed.body());
        const auto size = body.size();
        request.set_body(std::move(body));
        request._get_impl()->_complete(size);
        m_parser.reset();

        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            m_state->awaitingReply[this] = this->shared_from_this();
        }
        std::weak_ptr<HttpListener::State> weakState = m_state;
        const void* key = this;
        auto answered = [weakState, key, request]() {
            auto state = weakState.lock();
            if (!state)
                return;
            std::lock_guard<std::mutex> guard(state->lock);
            auto waiting = state->awaitingReply.find(key);
            if (!state->open || waiting == state->awaitingReply.end())
                return;
            auto self = std::static_pointer_cast<Connection>(waiting->second);
            state->awaitingReply.erase(waiting);
            net::post(self->lowest().get_executor(), [self, request]() { self->answer(request); });
        };
        try
        {
            m_state->handler(request, answered);
        }
        catch (const std::exception& e)
        {
            Tracer::getInstance().traceEvent(Tracer::error, std::string("Request not handled: ") + e.what());
            answered();
        }
    }

    void answer(const http_request& request)
    {
        auto replied = request.get_response();
        write(replied.is_done() ? replied.get() : http_response(web::http::status_codes::InternalError));
    }

    // Status, reason and headers of a reply; the length is the writer's own.
    template <class Message>
    static void copyHead(const http_response& response, Message& message)
    {
        message.result(response.status_code());
        if (!response.reason_phrase().empty())
            message.reason(response.reason_phrase());
        for (const auto& header : response.headers())
            if (!beast::iequals(header.first, "Content-Length"))
                message.insert(header.first, header.second);
    }

    void write(http_response response)
    {
        if (response.body())
            if (auto file = std::dynamic_pointer_cast<FileReplyBuffer>(response.body().streambuf().get_base()))
                return writeFile(response, file);
        auto message = std::make_shared<bhttp::response<Body>>();
        copyHead(response, *message);
        try
        {
            if (response.body())
                message->body() = response._get_impl()->_extract_vector();
        }
        catch (const std::exception& e)
        {
            Tracer::getInstance().traceEvent(Tracer::error, std::string("Reply body unreadable: ") + e.what());
            message->result(bhttp::status::internal_server_error);
            message->body().clear();
            m_keepAlive = false;
        }
        message->keep_alive(m_keepAlive);
        message->prepare_payload();
        lowest().expires_after(m_limits.requestTimeout);
        bhttp::async_write(m_stream, *message,
                           [self = this->shared_from_this(), message](beast::error_code ec, std::size_t) {
                               if (ec)
                                   return;
                               if (self->m_keepAlive)
                                   return self->readHeader();
                               self->finish();
                           });
    }

    // A reply whose body is a file: the header with the file's length first,
    // then the file block by block as it is read. A file that cannot be read
    // to its length ends the connection (the status is already out).
    void writeFile(const http_response& response, const std::shared_ptr<FileReplyBuffer>& file)
    {
        auto message = std::make_shared<bhttp::response<bhttp::empty_body>>();
        copyHead(response, *message);
        message->keep_alive(m_keepAlive);
        message->content_length(file->length());
        m_file = file;
        if (!m_sendTimer)
            m_sendTimer = std::make_unique<net::steady_timer>(lowest().get_executor());
        lowest().expires_after(m_limits.requestTimeout);
        bhttp::async_write(m_stream, *message,
                           [self = this->shared_from_this(), message](beast::error_code ec, std::size_t) {
                               if (ec)
                                   return self->endFile();
                               self->writeFileFrom(0);
                           });
    }

    // Plain connections hand the file to the kernel (sendfile), which copies
    // it to the socket without passing through the agent's memory; a full
    // socket is waited for (within the request time limit) and tried again.
    void sendFileFrom(std::uint64_t offset)
    {
        const std::uint64_t length = m_file->length();
        // Full segments only while the file goes out; the last one leaves
        // when the cork is taken off at the end.
        const int cork = 1;
        ::setsockopt(socket().native_handle(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        while (offset < length)
        {
            off_t position = static_cast<off_t>(offset);
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kFileBlockBytes * 8));
            const ssize_t sent = ::sendfile(socket().native_handle(), m_file->descriptor(), &position, want);
            if (sent > 0)
            {
                offset += static_cast<std::uint64_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                m_sendTimer->expires_after(m_limits.requestTimeout);
                m_sendTimer->async_wait([weak = this->weak_from_this()](beast::error_code ec) {
                    if (auto self = weak.lock(); self && !ec)
                        self->socket().cancel();
                });
                socket().async_wait(tcp::socket::wait_write,
                                    [self = this->shared_from_this(), offset](beast::error_code ec) {
                                        self->m_sendTimer->cancel();
                                        if (ec)
                                            return self->endFile();
                                        self->sendFileFrom(offset);
                                    });
                return;
            }
            Tracer::getInstance().traceEvent(Tracer::error, sent == 0 ? std::string("Reply file ended before its length")
                                                                      : "Reply file not sent: " + std::string(std::strerror(errno)));
            return endFile();
        }
        const int uncork = 0;
        ::setsockopt(socket().native_handle(), IPPROTO_TCP, TCP_CORK, &uncork, sizeof uncork);
        endFile();
        if (m_keepAlive)
            return readHeader();
        finish();
    }

    void writeFileFrom(std::uint64_t offset)
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
            return sendFileFrom(offset);
        const std::uint64_t length = m_file->length();
        if (offset == length)
        {
            endFile();
            if (m_keepAlive)
                return readHeader();
            return finish();
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kFileBlockBytes));
        m_fileBlock.resize(want);
        std::size_t got = 0;
        try
        {
            while (got < want)
            {
                const ssize_t n = ::pread(m_file->descriptor(), m_fileBlock.data() + got, want - got,
                                          static_cast<off_t>(offset + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw std::system_error(errno, std::generic_category(), "read");
                if (n == 0)
                    throw std::runtime_error("the file ended before its length");
                got += static_cast<std::size_t>(n);
            }
        }
        catch (const std::exception& e)
        {
            Tracer::getInstance().traceEvent(Tracer::error, std::string("Reply file unreadable: ") + e.what());
            return endFile();
        }
        lowest().expires_after(m_limits.requestTimeout);
        net::async_write(m_stream, net::buffer(m_fileBlock.data(), got),
                         [self = this->shared_from_this(), next = offset + got](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->endFile();
                             self->writeFileFrom(next);
                         });
    }

    void endFile()
    {
        m_file.reset();
        m_fileBlock = {};
    }

    void finish();
    void lingerThenClose()
    {
        // Reads and drops what the client still sends, for a short while, so
        // that closing with unread data does not reset the connection before
        // the client has read the reply.
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest().expires_after(kLingerTime);
        auto drain = std::make_shared<std::array<char, 16384>>();
        drainSome(drain);
    }
    void drainSome(const std::shared_ptr<std::array<char, 16384>>& drain)
    {
        lowest().async_read_some(net::buffer(*drain),
                                 [self = this->shared_from_this(), drain](beast::error_code ec, std::size_t) {
                                     if (!ec)
                                         self->drainSome(drain);
                                 });
    }

    std::shared_ptr<HttpListener::State> m_state;
    const HttpListener::Limits m_limits;
    Stream m_stream;
    beast::flat_buffer m_buffer;
    boost::optional<bhttp::request_parser<Body>> m_parser;
    bool m_keepAlive = false;
    std::shared_ptr<FileReplyBuffer> m_file;
    std::unique_ptr<net::steady_timer> m_sendTimer;
    std::vector<std::uint8_t> m_fileBlock;
};

template <>
void Connection<beast::tcp_stream>::start()
{
    readHeader();
}

template <>
void Connection<beast::tcp_stream>::finish()
{
    lingerThenClose();
}

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <>
void Connection<TlsStream>::start()
{
    // A client that connects and never completes the handshake (or closes in
    // the middle of it) must not keep its descriptor.
    lowest().expires_after(m_limits.handshakeTimeout);
    m_stream.async_handshake(net::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return;
        self->readHeader();
    });
}

template <>
void Connection<TlsStream>::finish()
{
    lowest().expires_after(kLingerTime);
    m_stream.async_shutdown([self = shared_from_this()](beast::error_code) {});
}
} // namespace

void HttpListener::State::accept()
{
    acceptor->async_accept(net::make_strand(*io), [self = shared_from_this()](beast::error_code ec,
                                                                              tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->acceptor->is_open())
            return;
        if (ec)
        {
            // Out of descriptors, for instance: try again a little later
            // instead of spinning.
            Tracer::getInstance().traceEvent(Tracer::warning, "Accepting a connection failed: " + ec.message());
            self->acceptRetry->expires_after(std::chrono::milliseconds(100));
            self->acceptRetry->async_wait([self](beast::error_code waitError) {
                if (!waitError)
                    self->accept();
            });
            return;
        }
        // Replies go out as soon as they are written: small replies on a
        // keep-alive connection must not wait for the client's delayed ACK.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (self->tls)
            std::make_shared<Connection<TlsStream>>(self, TlsStream(beast::tcp_stream(std::move(socket)), *self->tls))
                ->start();
        else
            std::make_shared<Connection<beast::tcp_stream>>(self, beast::tcp_stream(std::move(socket)))->start();
        self->accept();
    });
}

HttpListener::HttpListener(const std::string& url, Handler handler, Refusal refusal, TlsSetup tlsSetup,
                           Limits limits)
    : m_state(std::make_shared<State>())
{
    const web::uri parsed(utility::conversions::to_string_t(url));
    m_state->host = utility::conversions::to_utf8string(parsed.host());
    m_state->port = static_cast<unsigned short>(parsed.port());
    m_state->handler = std::move(handler);
    m_state->refusal = std::move(refusal);
    m_state->tlsSetup = std::move(tlsSetup);
    m_state->limits = limits;
    if (parsed.scheme() == "https" && !m_state->tlsSetup)
        throw std::invalid_argument("An HTTPS listener needs its TLS set-up");
}

HttpListener::~HttpListener()
{
    close();
}

const HttpListener::Limits& HttpListener::limits() const
{
    return m_state->limits;
}

void HttpListener::open()
{
    State& state = *m_state;
    state.io = std::make_unique<net::io_context>(kIoThreads);
    if (state.tlsSetup)
    {
        state.tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
        state.tlsSetup(*state.tls);
    }
    const tcp::endpoint endpoint(net::ip::make_address(state.host), state.port);
    state.acceptor = std::make_unique<tcp::acceptor>(*state.io);
    state.acceptor->open(endpoint.protocol());
    state.acceptor->set_option(net::socket_base::reuse_address(true));
    state.acceptor->bind(endpoint); // a port in use throws here
    state.acceptor->listen(net::socket_base::max_listen_connections);
    state.acceptRetry = std::make_unique<net::steady_timer>(*state.io);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.open = true;
    }
    state.accept();
    for (int i = 0; i < kIoThreads; ++i)
        state.threads.emplace_back([io = state.io.get()]() {
            for (;;)
            {
                try
                {
                    io->run();
                    return;
                }
                catch (const std::exception& e)
                {
                    Tracer::getInstance().traceEvent(Tracer::error,
                                                     std::string("Listener thread caught: ") + e.what());
                }
            }
        });
}

void HttpListener::close()
{
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.open = false;
    }
    if (!state.io)
        return;
    // Handlers on the listener's threads are short and never wait, so
    // stopping and joining ends in bounded time; the connections still
    // pending go with the I/O context, which closes their sockets.
    state.io->stop();
    for (auto& thread : state.threads)
        if (thread.joinable())
            thread.join();
    state.threads.clear();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.awaitingReply.clear();
    }
    state.acceptRetry.reset();
    state.acceptor.reset();
    state.io.reset();
    state.tls.reset();
}
