// The listener's connections (see HttpListener.h). A connection runs the
// steps of Beast's asynchronous server: read a request, hand it over, write
// the reply, read the next; each failure goes to one reporter, fail().
#include "WsxService/HttpListener.h"

#include "WsxService/FileReplyBody.h"
#include "WsxService/HttpRequestReader.h"

#include "InternalCommon/Tracer.h"
#include "WsxService/Utils/Utils.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{
// Threads that run the network side of one listener; request handling itself
// runs on the endpoint's own worker.
constexpr int kIoThreads = 1;
// How long a refused request's remaining bytes are read and dropped before the
// connection closes, so that the client reads the refusal instead of a reset.
constexpr std::chrono::seconds kLingerTime{2};
// What one read takes at most; the parser works on what has arrived.
constexpr std::size_t kReadBytes = 64 * 1024;
// A body granted its memory at its deadline but not resumed this much later
// (the hand-over found no memory) is refused all the same.
constexpr std::chrono::seconds kLostGrantGrace{1};
// Chunked bodies grow by at least this much at a time.
constexpr std::size_t kChunkedGrowth = 64 * 1024;
// A burst of connections: from this many open at once, the memory they held
// is handed back to the system once their number has fallen to a quarter.
constexpr std::size_t kBurstConnections = 64;
// How long the count must have fallen before the memory goes back, and the
// least time between two hand-backs (each walks the allocator's arenas).
constexpr std::chrono::seconds kReleaseSettle{1};
constexpr std::chrono::seconds kReleaseInterval{10};

// False for a path too long or of too many segments to name any resource;
// those are answered at once, before any splitting or decoding.
bool pathWithinLimits(const std::string& target, const HttpLimits& limits)
{
    const std::string path = target.substr(0, target.find('?'));
    if (path.size() > limits.maxPathBytes)
        return false;
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) <= limits.maxPathSegments;
}

// The reply's status line and fields, with the framing the listener owns.
// Line breaks in a value (which no field may hold) become spaces.
std::string replyHead(const HttpReply& reply, std::uint64_t length, bool keepAlive, unsigned requestVersion)
{
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(bhttp::obsolete_reason(bhttp::int_to_status(reply.status))) + "\r\n";
    auto line = [&head](const std::string& name, const std::string& value) {
        head += name;
        head += ": ";
        const std::size_t start = head.size();
        head += value;
        std::replace_if(
            head.begin() + static_cast<std::ptrdiff_t>(start), head.end(),
            [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
        head += "\r\n";
    };
    for (const auto& field : reply.fields)
        if (!beast::iequals(field.first, "Content-Length") && !beast::iequals(field.first, "Connection") &&
            !beast::iequals(field.first, "Transfer-Encoding"))
            line(field.first, field.second);
    line("Content-Length", std::to_string(length));
    if (!keepAlive)
        line("Connection", "close");
    else if (requestVersion < 11)
        line("Connection", "keep-alive"); // an HTTP/1.0 client keeps it only when told
    head += "\r\n";
    return head;
}

bool isTimeout(const beast::error_code& ec)
{
    return ec == beast::error::timeout;
}

bool isPeerGone(const beast::error_code& ec)
{
    return ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::broken_pipe ||
           ec == net::ssl::error::stream_truncated || ec == bhttp::error::end_of_stream;
}
} // namespace

RequestFailure RequestFailure::ofCurrentException() noexcept
{
    if (!std::current_exception())
        return {500, "The request could not be handled"};
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return {503, "Not enough memory for the request; try again later"};
    }
    catch (const std::system_error& e)
    {
        // A thread that cannot be made, a mapping refused.
        if (e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory)
            return {503, "Not enough resources for the request; try again later"};
    }
    catch (...)
    {
    }
    return {500, "The request could not be handled"};
}

struct HttpListener::State : std::enable_shared_from_this<HttpListener::State>
{
    std::string host;
    unsigned short port = 0;
    Handler handler;
    Refusal refusal;
    TlsSetup tlsSetup;
    Limits limits;
    /// A whole 503 reply, made when the listener opens, for a request that
    /// fails when there is no memory left to make its reply.
    std::string noMemoryReply;

    std::unique_ptr<net::io_context> io;
    std::unique_ptr<net::ssl::context> tls;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<net::steady_timer> acceptRetry;
    std::vector<std::thread> threads;

    // Guards `open`: work is posted to a connection only while it is set, so
    // none reaches the network side once close() has begun.
    std::mutex lock;
    bool open = false;
    // Connections whose request is with the handler, by connection: what
    // hands the reply to it. Nothing else holds them until the reply comes.
    // Cleared by close() while the I/O context lives.
    std::map<const void*, std::function<void(HttpReply)>> awaitingReply;

    // Open connections, and the most of them since memory last went back.
    // Guarded by `countLock` (a connection may end while `lock` is held).
    std::mutex countLock;
    std::size_t connections = 0;
    std::size_t burstPeak = 0;
    std::unique_ptr<net::steady_timer> releaseTimer;
    bool releaseScheduled = false;
    std::chrono::steady_clock::time_point lastRelease;

    void accept();
    void acceptLater() noexcept;
    void onAccepted(beast::error_code ec, tcp::socket socket);
    void connectionStarted();
    // What a connection held (buffers, TLS state) returns to the allocator's
    // arenas when it closes, but the arenas keep it: after a burst, once the
    // count has fallen back, their free memory goes back to the system.
    void connectionEnded();
};

struct HttpListener::Responder::Slot
{
    std::weak_ptr<HttpListener::State> state;
    const void* connection = nullptr;
    std::atomic<bool> answered{false};

    ~Slot()
    {
        if (answered)
            return;
        try
        {
            deliver(nullptr, "The request was not answered");
        }
        catch (...)
        {
            traceSwallowedException("Answering a request left without a reply");
        }
    }

    // The reply, or (when `reply` is null) the refusal with `text`.
    void deliver(HttpReply* reply, const char* text)
    {
        auto owner = state.lock();
        if (!owner)
            return;
        std::lock_guard<std::mutex> guard(owner->lock);
        auto waiting = owner->awaitingReply.find(connection);
        if (!owner->open || waiting == owner->awaitingReply.end())
            return;
        auto hand = std::move(waiting->second);
        owner->awaitingReply.erase(waiting);
        if (reply)
            return hand(std::move(*reply));
        HttpReply refused;
        refused.status = 500;
        try
        {
            refused = owner->refusal(500, text);
        }
        catch (const std::exception&)
        {
        }
        hand(std::move(refused));
    }
};

HttpListener::Responder::Responder(std::weak_ptr<State> state, const void* connection)
    : m_slot(std::make_shared<Slot>())
{
    m_slot->state = std::move(state);
    m_slot->connection = connection;
}

void HttpListener::Responder::operator()(HttpReply reply) const
{
    if (m_slot->answered.exchange(true))
    {
        Tracer::getInstance().traceEvent(Tracer::error, "A request was answered twice; the second reply is dropped");
        return;
    }
    m_slot->deliver(&reply, nullptr);
}

namespace
{
// One request on a connection and its reply: made when the connection starts
// to read a request and dropped once the reply is written, so that nothing
// of one request reaches the next on a kept connection.
struct Exchange
{
    /// Reads the request; gone once the request is handed over.
    std::unique_ptr<HttpRequestReader> reader;
    /// Set when the body first has to wait for its memory: all its waits
    /// together end there.
    std::optional<std::chrono::steady_clock::time_point> memoryDeadline;
    bool keepAlive = false;
    bool continueSent = false;
    bool headRequest = false;
    /// Bytes of the reply may have left: nothing else can answer the request.
    bool replying = false;
    unsigned requestVersion = 11;
    /// The reply while it is written, and its head.
    HttpReply reply;
    std::string replyHead;
};

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>>
{
public:
    Connection(const std::shared_ptr<HttpListener::State>& state, Stream stream)
        : m_state(state), m_limits(state->limits), m_stream(std::move(stream)), m_memoryTimer(m_stream.get_executor())
    {
        m_state->connectionStarted();
    }

    ~Connection()
    {
        if (m_memoryTicket)
            m_limits.bodyMemory->withdraw(m_memoryTicket);
        m_state->connectionEnded();
    }

    void run();

private:
    using Step = HttpRequestReader::Step;
    using Next = void (Connection::*)();

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(m_stream); }
    tcp::socket& socket() { return lowest().socket(); }

    // Reading a request ---------------------------------------------------

    HttpRequestReader& reader() { return *m_exchange->reader; }

    void doRead()
    {
        // The parser reads at most what the buffer has room for: a small
        // buffer would take a body in hundreds of bytes per read. Taken only
        // here, so that a connection that never gets to a request (a TLS
        // handshake left open) holds none.
        m_buffer.reserve(kReadBytes);
        m_exchange = std::make_unique<Exchange>();
        m_exchange->reader = std::make_unique<HttpRequestReader>(m_limits.maxHeadBytes, m_limits.maxBodyBytes);
        readHead();
    }

    // Reads more into the buffer, then goes on with `next`.
    void readSome(Next next, const char* what)
    {
        lowest().expires_after(m_limits.idleTimeout);
        m_stream.async_read_some(m_buffer.prepare(kReadBytes),
                                 [self = this->shared_from_this(), next, what](beast::error_code ec, std::size_t n) {
                                     if (ec)
                                         return self->fail(ec, what);
                                     self->m_buffer.commit(n);
                                     self->guarded(next);
                                 });
    }

    void readHead()
    {
        std::size_t used = 0;
        const auto step = reader().readHead(static_cast<const char*>(m_buffer.data().data()), m_buffer.size(), used);
        m_buffer.consume(used);
        if (step == Step::refused)
            return refuse(reader().refusal().status, reader().refusal().text);
        if (step == Step::needMore)
            return readSome(&Connection::readHead, reader().request().method.empty() && m_buffer.size() == 0
                                                       ? "waiting for a request"
                                                       : "reading a request's head");
        onHead();
    }

    void onHead()
    {
        const HttpRequest& request = reader().request();
        m_exchange->keepAlive = reader().keepAlive();
        m_exchange->requestVersion = request.version;
        m_exchange->headRequest = request.method == "HEAD";
        if (!pathWithinLimits(request.target, m_limits))
        {
            HttpReply notFound;
            notFound.status = 404;
            m_exchange->keepAlive = false;
            return send(std::move(notFound));
        }
        switch (reader().framing())
        {
        case HttpRequestReader::Framing::none:
            return dispatch();
        case HttpRequestReader::Framing::length:
            return takeMemory(RequestBody::heldBytes(static_cast<std::size_t>(reader().contentLength())));
        case HttpRequestReader::Framing::chunked:
            reader().request().body =
                RequestBody::growingIn(m_limits.bodyMemory->growing(RequestBody::heldBytes(m_limits.maxBodyBytes)));
            return readChunked();
        }
    }

    // A body's room is taken before its bytes are read: at once when it is
    // free, else when bodies held elsewhere give it back. Meanwhile nothing
    // is read, so the client's bytes wait in the network.
    void takeMemory(std::size_t bytes)
    {
        BodyMemory::Room room = m_limits.bodyMemory->tryTake(bytes);
        if (room.bytes() == bytes)
            return onMemory(std::move(room));
        waitForMemory(bytes);
        m_memoryTicket = m_limits.bodyMemory->whenFree(
            bytes, resumeWith([](Connection& self, BodyMemory::Room room) { self.onMemory(std::move(room)); }));
    }

    void onMemory(BodyMemory::Room room)
    {
        const auto length = static_cast<std::size_t>(reader().contentLength());
        RequestBody& body = reader().request().body;
        body = RequestBody::withCapacity(length, std::move(room));
        const std::size_t buffered = std::min(length, m_buffer.size());
        body.append(m_buffer.data().data(), buffered);
        m_buffer.consume(buffered);
        askForBody(&Connection::readBodyRest);
    }

    // Grows a chunked body to hold `need` bytes (generously when the memory
    // is free): true when it has grown, false when it waits for the memory
    // and goes on reading once it has it.
    bool growChunkedBody(std::size_t need)
    {
        RequestBody& body = reader().request().body;
        BodyMemory::Room& room = body.room();
        const std::size_t leastCapacity = std::min(m_limits.maxBodyBytes, std::max(need, kChunkedGrowth));
        if (body.growIntoKept(leastCapacity))
            return true;
        const std::size_t least = RequestBody::heldBytes(leastCapacity);
        const std::size_t generous =
            std::min(m_limits.maxBodyBytes, std::max({need, body.capacity() * 2, kChunkedGrowth}));
        const std::size_t most = RequestBody::heldBytes(generous);
        if (m_limits.bodyMemory->tryGrow(room, least - room.bytes(), most - room.bytes()) > 0)
        {
            body.grow(room.bytes());
            return true;
        }
        waitForMemory(least - room.bytes());
        m_memoryTicket = m_limits.bodyMemory->whenGrown(room, least - room.bytes(), most - room.bytes(),
                                                        resumeWith([](Connection& self) {
                                                            RequestBody& grown = self.reader().request().body;
                                                            grown.grow(grown.room().bytes());
                                                            self.readChunked();
                                                        }));
        return false;
    }

    // A body waits for its memory until its deadline, set when it first has
    // to wait: however often a growing body waits, it waits that long in all.
    void waitForMemory(std::size_t bytes)
    {
        if (!m_exchange->memoryDeadline)
        {
            m_exchange->memoryDeadline = std::chrono::steady_clock::now() + m_limits.bodyMemoryWait;
            Tracer::getInstance().traceEvent(Tracer::info, "A request body waits for memory (" + std::to_string(bytes) +
                                                               " bytes more)");
        }
        awaitMemoryUntil(*m_exchange->memoryDeadline);
    }

    void awaitMemoryUntil(std::chrono::steady_clock::time_point deadline)
    {
        m_memoryTimer.expires_at(deadline);
        m_memoryTimer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec && self->m_memoryTicket)
                self->guarded(&Connection::onMemoryDeadline);
        });
    }

    void onMemoryDeadline()
    {
        // Withdrawn in time: refused. Too late: the memory is on its way and
        // its handler goes on; should it not come (no memory to hand it
        // over), the body is refused a moment later all the same.
        const bool late = std::chrono::steady_clock::now() >= *m_exchange->memoryDeadline + kLostGrantGrace;
        if (!m_limits.bodyMemory->withdraw(m_memoryTicket) && !late)
            return awaitMemoryUntil(*m_exchange->memoryDeadline + kLostGrantGrace);
        m_memoryTicket = 0;
        refuse(503, "Request bodies held at once may take " + std::to_string(m_limits.bodyMemory->capacity()) +
                        " bytes, and other requests hold them; try again later");
    }

    // The callback of a wish for memory: granted on whatever thread gave the
    // memory back, it goes on with `then` on the connection's own executor,
    // unless the connection or the listener has gone meanwhile (the memory
    // then goes back with the room that holds it).
    template <class Then>
    auto resumeWith(Then then)
    {
        std::weak_ptr<HttpListener::State> weakState = m_state;
        std::weak_ptr<Connection> weakSelf = this->shared_from_this();
        auto executor = m_stream.get_executor();
        return [weakState, weakSelf, executor, then](auto... granted) {
            auto state = weakState.lock();
            if (!state)
                return;
            std::unique_lock<std::mutex> guard(state->lock);
            if (!state->open)
                return; // a granted room goes back here, outside the lock
            // Should this fail for want of memory, the wait's deadline
            // answers the request (onMemoryDeadline).
            net::post(executor, [weakSelf, then,
                                 granted = std::make_shared<std::tuple<decltype(granted)...>>(
                                     std::move(granted)...)]() mutable {
                auto self = weakSelf.lock();
                if (!self || !self->m_memoryTicket)
                    return;
                self->m_memoryTicket = 0;
                self->m_memoryTimer.cancel();
                self->guarded([&] { std::apply([&](auto&... room) { then(*self, std::move(room)...); }, *granted); });
            });
        };
    }

    // "100 Continue" when the client waits for it before it sends the body.
    void askForBody(Next next)
    {
        if (m_exchange->continueSent || !reader().expectsContinue() || m_buffer.size() > 0 ||
            reader().request().body.size() > 0)
            return ((*this).*next)();
        m_exchange->continueSent = true;
        static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        lowest().expires_after(m_limits.idleTimeout);
        net::async_write(m_stream, net::buffer(interim),
                         [self = this->shared_from_this(), next](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->fail(ec, "writing 100 Continue");
                             self->guarded(next);
                         });
    }

    // A body of a declared length goes from the network straight into its room.
    void readBodyRest()
    {
        RequestBody& body = reader().request().body;
        const std::size_t missing = body.capacity() - body.size();
        if (missing == 0)
            return dispatch();
        lowest().expires_after(m_limits.idleTimeout);
        m_stream.async_read_some(net::buffer(body.unfilled(), missing),
                                 [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec)
                                         return self->fail(ec, "reading a request's body");
                                     self->reader().request().body.commit(n);
                                     self->guarded(&Connection::readBodyRest);
                                 });
    }

    // A chunked body passes through the reader; before it takes what has
    // arrived, the body's room grows to hold it.
    void readChunked()
    {
        const RequestBody& body = reader().request().body;
        const std::size_t need = std::min(body.size() + m_buffer.size(), m_limits.maxBodyBytes);
        if (need > body.capacity() && !growChunkedBody(need))
            return;
        if (m_buffer.size() == 0)
            return askForBody(&Connection::readMoreChunked);
        std::size_t used = 0;
        const auto step = reader().readChunked(static_cast<const char*>(m_buffer.data().data()), m_buffer.size(), used);
        m_buffer.consume(used);
        if (step == Step::refused)
            return refuse(reader().refusal().status, reader().refusal().text);
        if (step == Step::done)
            return dispatch();
        readMoreChunked();
    }

    void readMoreChunked() { readSome(&Connection::readChunked, "reading a request's body"); }

    // Handing over and answering -----------------------------------------

    void dispatch()
    {
        // Complete: a chunked body gives back the room beyond its bytes.
        reader().request().body.settle();
        std::shared_ptr<HttpRequest> request = reader().takeRequest();
        m_exchange->reader.reset();
        auto self = this->shared_from_this();
        auto executor = m_stream.get_executor();
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            m_state->awaitingReply[this] = [self, executor](HttpReply reply) {
                net::post(executor, [self, reply = std::make_shared<HttpReply>(std::move(reply))]() {
                    self->guarded([&] { self->send(std::move(*reply)); });
                });
            };
        }
        const HttpListener::Responder respond(m_state, this);
        try
        {
            m_state->handler(std::move(request), respond);
        }
        catch (...)
        {
            traceSwallowedException("Handing a request over");
            const RequestFailure failure = RequestFailure::ofCurrentException();
            try
            {
                respond(m_state->refusal(failure.status, failure.text));
            }
            catch (...)
            {
                // Unanswered, the request gets 500 when its responder goes.
            }
        }
    }

    void refuse(unsigned status, const std::string& text)
    {
        Tracer::getInstance().traceEvent(Tracer::warning, "Request refused: " + text);
        HttpReply reply;
        reply.status = status;
        try
        {
            reply = m_state->refusal(status, text);
        }
        catch (const std::exception&)
        {
        }
        m_exchange->keepAlive = false;
        // Nothing more of the body is read: its memory goes at once.
        if (m_exchange->reader)
            m_exchange->reader->request().body = RequestBody();
        send(std::move(reply));
    }

    void send(HttpReply reply)
    {
        Exchange& exchange = *m_exchange;
        exchange.reply = std::move(reply);
        const HttpReply& out = exchange.reply;
        const std::uint64_t length = out.file ? out.file->length() : out.body.size();
        exchange.replyHead = replyHead(out, length, exchange.keepAlive, exchange.requestVersion);
        lowest().expires_after(m_limits.idleTimeout);
        exchange.replying = true;
        if (out.file && !exchange.headRequest)
            return net::async_write(
                m_stream, net::buffer(exchange.replyHead),
                [self = this->shared_from_this(), file = out.file](beast::error_code ec, std::size_t) {
                    if (ec)
                        return self->onWrite(ec);
                    self->guarded([&] {
                        sendFileBody(self->m_stream, file, self->m_limits.idleTimeout,
                                     [self](beast::error_code ec) { self->guarded([&] { self->onWrite(ec); }); });
                    });
                });
        const std::array<net::const_buffer, 2> message{
            net::buffer(exchange.replyHead), exchange.headRequest ? net::const_buffer() : net::buffer(out.body)};
        net::async_write(m_stream, message, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->guarded([&] { self->onWrite(ec); });
        });
    }

    // Failures -------------------------------------------------------------

    // Runs a step of the connection. A step that throws (for want of memory,
    // most likely) answers its request instead of leaving it without a reply.
    template <class Step>
    void guarded(Step step) noexcept
    {
        try
        {
            if constexpr (std::is_member_function_pointer_v<Step>)
                ((*this).*step)();
            else
                step();
        }
        catch (...)
        {
            traceSwallowedException("A request on a connection");
            const RequestFailure failure = RequestFailure::ofCurrentException();
            answerFailure(failure.status, failure.text);
        }
    }

    // Answers the request whose step failed, and closes the connection
    // after the reply: with the endpoint's refusal, or the reply made when
    // the listener opened when that cannot be made either. Once bytes of a
    // reply have left, nothing else can be sent: the connection closes.
    void answerFailure(unsigned status, const char* text) noexcept
    {
        try
        {
            if (m_memoryTicket)
                m_limits.bodyMemory->withdraw(std::exchange(m_memoryTicket, 0));
            m_memoryTimer.cancel();
            if (m_exchange && m_exchange->replying)
                return closeNow();
            if (!m_exchange)
                m_exchange = std::make_unique<Exchange>();
            refuse(status, text);
            return;
        }
        catch (...)
        {
            traceSwallowedException("Answering a failed request");
        }
        try
        {
            if (status != 503 || (m_exchange && m_exchange->replying))
                return closeNow();
            if (m_exchange)
                m_exchange->replying = true;
            lowest().expires_after(m_limits.idleTimeout);
            net::async_write(m_stream, net::buffer(m_state->noMemoryReply),
                             [self = this->shared_from_this()](beast::error_code, std::size_t) {
                                 try
                                 {
                                     self->doClose();
                                 }
                                 catch (...)
                                 {
                                     self->closeNow();
                                 }
                             });
        }
        catch (...)
        {
            closeNow();
        }
    }

    // Ends the connection at once; what is pending on it ends with an error.
    void closeNow() noexcept
    {
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    // The request and its reply end here, whatever comes next.
    void onWrite(beast::error_code ec)
    {
        const bool keepAlive = m_exchange->keepAlive;
        m_exchange.reset();
        if (ec)
            return fail(ec, "writing a reply");
        if (keepAlive)
            return doRead();
        doClose();
    }

    // Ending ---------------------------------------------------------------

    void doClose();

    // The one reporter of what ends a connection early. Timeouts and peers
    // that leave are the network's ordinary events and traced as such;
    // anything else is a warning. A connection closed by the listener itself
    // (operation_aborted) says nothing.
    void fail(beast::error_code ec, const char* what)
    {
        if (ec == net::error::operation_aborted)
            return;
        Tracer& tracer = Tracer::getInstance();
        if (isTimeout(ec))
            tracer.traceEvent(Tracer::info, std::string("Connection timed out ") + what);
        else if (isPeerGone(ec))
            tracer.traceEvent(std::string(what) == "waiting for a request" ? Tracer::debug : Tracer::info,
                              std::string("Connection closed by the client ") + what + ": " + ec.message());
        else
            tracer.traceEvent(Tracer::warning, std::string("Connection failed ") + what + ": " + ec.message());
    }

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
    /// The request being read, handled or answered.
    std::unique_ptr<Exchange> m_exchange;
    net::steady_timer m_memoryTimer;
    BodyMemory::Ticket m_memoryTicket = 0;
};

template <>
void Connection<beast::tcp_stream>::run()
{
    guarded(&Connection::doRead);
}

template <>
void Connection<beast::tcp_stream>::doClose()
{
    lingerThenClose();
}

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <>
void Connection<TlsStream>::run()
{
    // A client that connects and never completes the handshake (or closes in
    // the middle of it) must not keep its descriptor.
    lowest().expires_after(m_limits.handshakeTimeout);
    m_stream.async_handshake(net::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return self->fail(ec, "in the TLS handshake");
        self->guarded(&Connection::doRead);
    });
}

template <>
void Connection<TlsStream>::doClose()
{
    lowest().expires_after(kLingerTime);
    m_stream.async_shutdown([self = shared_from_this()](beast::error_code) {});
}
} // namespace

void HttpListener::State::accept()
{
    try
    {
        acceptor->async_accept(net::make_strand(*io),
                               [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                                   self->onAccepted(ec, std::move(socket));
                               });
    }
    catch (...)
    {
        traceSwallowedException("Waiting for a connection");
        acceptLater();
    }
}

void HttpListener::State::acceptLater() noexcept
{
    // Out of descriptors or memory, for instance: try again a little later
    // instead of spinning.
    try
    {
        acceptRetry->expires_after(std::chrono::milliseconds(100));
        acceptRetry->async_wait([self = shared_from_this()](beast::error_code waitError) {
            if (!waitError)
                self->accept();
        });
    }
    catch (...)
    {
        traceSwallowedException("Waiting to accept connections again");
    }
}

void HttpListener::State::onAccepted(beast::error_code ec, tcp::socket socket)
{
    if (ec == net::error::operation_aborted || !acceptor->is_open())
        return;
    if (ec)
    {
        Tracer::getInstance().traceEvent(Tracer::warning, "Accepting a connection failed: " + ec.message());
        return acceptLater();
    }
    // Replies go out as soon as they are written: small replies on a
    // keep-alive connection must not wait for the client's delayed ACK.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    try
    {
        auto self = shared_from_this();
        if (tls)
            std::make_shared<Connection<TlsStream>>(self, TlsStream(beast::tcp_stream(std::move(socket)), *tls))->run();
        else
            std::make_shared<Connection<beast::tcp_stream>>(self, beast::tcp_stream(std::move(socket)))->run();
    }
    catch (...)
    {
        // No memory for the connection: it closes, and the next is accepted.
        traceSwallowedException("Accepting a connection");
    }
    accept();
}

void HttpListener::State::connectionStarted()
{
    std::lock_guard<std::mutex> guard(countLock);
    ++connections;
    burstPeak = std::max(burstPeak, connections);
}

void HttpListener::State::connectionEnded()
{
    std::lock_guard<std::mutex> guard(countLock);
    --connections;
    if (!releaseTimer || releaseScheduled || burstPeak < kBurstConnections || connections > burstPeak / 4)
        return;
    releaseScheduled = true;
    const auto now = std::chrono::steady_clock::now();
    releaseTimer->expires_at(std::max(now + kReleaseSettle, lastRelease + kReleaseInterval));
    releaseTimer->async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return;
        {
            std::lock_guard<std::mutex> guard(self->countLock);
            self->releaseScheduled = false;
            self->burstPeak = self->connections;
            self->lastRelease = std::chrono::steady_clock::now();
        }
        wsxutils::releaseFreedMemory();
    });
}

HttpListener::HttpListener(const std::string& url, Handler handler, Refusal refusal, TlsSetup tlsSetup, Limits limits)
    : m_state(std::make_shared<State>())
{
    // "<scheme>://<host>:<port>/<path>"
    const std::size_t schemeEnd = url.find("://");
    const std::size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t pathStart = std::min(url.find('/', hostStart), url.size());
    const std::string authority = url.substr(hostStart, pathStart - hostStart);
    const std::size_t colon = authority.rfind(':');
    if (schemeEnd == std::string::npos || colon == std::string::npos)
        throw std::invalid_argument("A listener's URL names its scheme, host and port: " + url);
    m_state->host = authority.substr(0, colon);
    m_state->port = static_cast<unsigned short>(std::stoul(authority.substr(colon + 1)));
    m_state->handler = std::move(handler);
    m_state->refusal = std::move(refusal);
    m_state->tlsSetup = std::move(tlsSetup);
    m_state->limits = std::move(limits);
    if (!m_state->limits.bodyMemory ||
        m_state->limits.bodyMemory->capacity() < RequestBody::heldBytes(m_state->limits.maxBodyBytes))
        throw std::invalid_argument("The body memory must hold a body of the largest size");
    if (url.compare(0, schemeEnd, "https") == 0 && !m_state->tlsSetup)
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

unsigned short HttpListener::port() const
{
    return m_state->port;
}

void HttpListener::open()
{
    State& state = *m_state;
    const RequestFailure noMemory{503, "Not enough memory for the request; try again later"};
    HttpReply noMemoryReply;
    noMemoryReply.status = noMemory.status;
    try
    {
        noMemoryReply = state.refusal(noMemory.status, noMemory.text);
    }
    catch (const std::exception&)
    {
    }
    state.noMemoryReply = replyHead(noMemoryReply, noMemoryReply.body.size(), false, 11) + noMemoryReply.body;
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
    state.port = state.acceptor->local_endpoint().port();
    state.acceptRetry = std::make_unique<net::steady_timer>(*state.io);
    {
        std::lock_guard<std::mutex> guard(state.countLock);
        state.releaseTimer = std::make_unique<net::steady_timer>(*state.io);
    }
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
                catch (...)
                {
                    traceSwallowedException("The listener's thread");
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
    // Handlers on the listener's thread are short and never wait, so
    // stopping and joining ends in bounded time; the connections still
    // pending go with the I/O context, which closes their sockets.
    state.io->stop();
    for (auto& thread : state.threads)
        if (thread.joinable())
            thread.join();
    state.threads.clear();
    std::map<const void*, std::function<void(HttpReply)>> awaiting;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        awaiting.swap(state.awaitingReply);
    }
    awaiting.clear();
    {
        std::lock_guard<std::mutex> guard(state.countLock);
        state.releaseTimer.reset();
        state.releaseScheduled = false;
    }
    state.acceptRetry.reset();
    state.acceptor.reset();
    state.io.reset();
    state.tls.reset();
}
