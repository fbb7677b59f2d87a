// The agent's HTTP listener with small limits, driven over raw sockets, and
// the reader and the body memory bound it is made of. The program runs in a
// network namespace of its own (see tests/CMakeLists.txt), so the fixed
// loopback port is free.
#include "WsxService/HttpListener.h"
#include "WsxService/HttpRequestReader.h"
#include "tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
const char* const kUrl = "http://127.0.0.1:18732/scanservice";

// The listener's fixed port, free in the test's own network namespace.
constexpr unsigned short kPort = 18732;

struct Client : testing_support::RawHttpClient
{
    Client() : RawHttpClient(kPort) {}
};

std::string post(std::size_t bodyBytes)
{
    return "POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" +
           std::string(bodyBytes, 'b');
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

struct HttpListenerTest : ::testing::Test
{
    std::atomic<int> handled{0};
    HttpLimits limits;

    HttpListenerTest() { limits.maxBodyBytes = 64 * 1024; }

    std::unique_ptr<HttpListener> open(HttpListener::Handler handler)
    {
        auto listener = std::make_unique<HttpListener>(
            kUrl, std::move(handler),
            [](unsigned status, const std::string& text) {
                HttpReply reply;
                reply.status = status;
                reply.body = "refused: " + text;
                return reply;
            },
            nullptr, limits);
        listener->open();
        return listener;
    }

    HttpListener::Handler echoTarget()
    {
        return [this](std::shared_ptr<HttpRequest> request, HttpListener::Responder respond) {
            ++handled;
            HttpReply reply;
            reply.body = request->target + " " + std::to_string(request->body.size());
            respond(std::move(reply));
        };
    }
};

TEST_F(HttpListenerTest, ChunkedBodyIsRefusedOnceItPassesTheLimit)
{
    auto listener = open(echoTarget());
    Client client;
    client.send("POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "2000\r\n" + std::string(0x2000, 'x') + "\r\n";
    for (int i = 0; i < 12 && client.send(chunk); ++i) // 96 KiB, over the 64 KiB limit
    {
    }
    const std::string reply = client.readReply();
    EXPECT_TRUE(startsWith(reply, "HTTP/1.1 413")) << reply;
    EXPECT_NE(reply.find("refused: Request body larger than 65536 bytes"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_EQ(handled, 0);
}

TEST_F(HttpListenerTest, DeclaredLengthAboveTheLimitIsRefusedBeforeTheBody)
{
    auto listener = open(echoTarget());
    Client client;
    client.send("POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\nContent-Length: 65537\r\n\r\n");
    EXPECT_TRUE(startsWith(client.readReply(), "HTTP/1.1 413"));
    EXPECT_EQ(handled, 0);

    // At the limit the body arrives whole, and then the memory it took is free again.
    Client exact;
    exact.send(post(65536));
    EXPECT_NE(exact.readReply().find("/scanservice/v1/x 65536"), std::string::npos);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(limits.bodyMemory->inUse(), 0u);
}

TEST_F(HttpListenerTest, KeptAliveConnectionServesPipelinedRequestsInTurn)
{
    auto listener = open(echoTarget());
    Client client;
    client.send("GET /scanservice/v1/a?x=[1] HTTP/1.1\r\nHost: a\r\n\r\n" + post(3) +
                "POST /scanservice/v1/c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n");
    EXPECT_NE(client.readReply().find("/scanservice/v1/a?x=[1] 0"), std::string::npos);
    EXPECT_NE(client.readReply().find("/scanservice/v1/x 3"), std::string::npos);
    EXPECT_NE(client.readReply().find("/scanservice/v1/c 4"), std::string::npos);
    EXPECT_EQ(handled, 3);
}

// Each request on a kept connection starts afresh: the HTTP/1.0 request's
// "keep-alive", the first request's "100 Continue" and a HEAD request's
// missing body do not carry over to the requests after them.
TEST_F(HttpListenerTest, KeptConnectionCarriesNothingFromOneRequestToTheNext)
{
    auto listener = open(echoTarget());
    Client client;
    client.send("GET /scanservice/v1/old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const std::string old = client.readReply();
    EXPECT_NE(old.find("Connection: keep-alive"), std::string::npos) << old;
    for (const char* target : {"/scanservice/v1/first", "/scanservice/v1/second"})
    {
        client.send(std::string("POST ") + target +
                    " HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
        EXPECT_EQ(client.readReply(), "HTTP/1.1 100 Continue\r\n\r\n") << target;
        client.send("{}");
        const std::string reply = client.readReply();
        EXPECT_NE(reply.find(std::string(target) + " 2"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("Connection:"), std::string::npos) << reply;
    }
    client.send(
        "HEAD /scanservice/v1/head HTTP/1.1\r\nHost: a\r\n\r\nGET /scanservice/v1/next HTTP/1.1\r\nHost: a\r\n\r\n");
    // The HEAD reply announces a body it does not carry; the next reply follows its head at once.
    const std::string head = client.readHead();
    EXPECT_TRUE(startsWith(head, "HTTP/1.1 200")) << head;
    EXPECT_NE(head.find("Content-Length: 22"), std::string::npos) << head;
    const std::string next = client.readReply();
    EXPECT_TRUE(startsWith(next, "HTTP/1.1 200")) << next;
    EXPECT_NE(next.find("/scanservice/v1/next 0"), std::string::npos) << next;
    EXPECT_EQ(handled, 5);
}

TEST_F(HttpListenerTest, RequestLeftWithoutAReplyGets500AndLongPathsNeverReachTheHandler)
{
    auto listener = open([this](std::shared_ptr<HttpRequest>, HttpListener::Responder) { ++handled; });
    Client client;
    client.send("GET /scanservice/v1/x HTTP/1.1\r\nHost: a\r\n\r\n");
    const std::string reply = client.readReply();
    EXPECT_TRUE(startsWith(reply, "HTTP/1.1 500")) << reply;
    EXPECT_NE(reply.find("refused: The request was not answered"), std::string::npos);

    std::string path = "/scanservice";
    for (int i = 0; i < 40; ++i)
        path += "/s";
    Client deep;
    deep.send("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(startsWith(deep.readReply(), "HTTP/1.1 404"));
    EXPECT_EQ(handled, 1);
}

TEST_F(HttpListenerTest, OnlyTheFirstAnswerCountsAndReplyHeadsOfAnySizeGoOut)
{
    const std::string large(200 * 1024, 'h');
    auto listener = open([&large](std::shared_ptr<HttpRequest>, HttpListener::Responder respond) {
        HttpReply first;
        first.fields.add("X-Large", large);
        first.body = "first";
        respond(std::move(first));
        HttpReply second;
        second.body = "second";
        respond(std::move(second));
    });
    Client client;
    client.send("GET /scanservice/v1/x HTTP/1.1\r\nHost: a\r\n\r\nGET /scanservice/v1/y HTTP/1.1\r\nHost: a\r\n\r\n");
    for (int i = 0; i < 2; ++i)
    {
        const std::string reply = client.readReply();
        EXPECT_NE(reply.find("X-Large: " + large + "\r\n"), std::string::npos);
        EXPECT_EQ(reply.substr(reply.size() - 5), "first");
    }
}

TEST_F(HttpListenerTest, CloseEndsWhileARequestWaitsAndALateReplyIsDropped)
{
    std::promise<HttpListener::Responder> pending;
    auto listener =
        open([&pending](std::shared_ptr<HttpRequest>, HttpListener::Responder respond) { pending.set_value(respond); });
    Client client;
    client.send("GET /scanservice/v1/x HTTP/1.1\r\nHost: a\r\n\r\n");
    auto waiting = pending.get_future();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto respond = waiting.get();
    const auto started = std::chrono::steady_clock::now();
    listener->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    respond(HttpReply()); // after close: nothing is written, nothing breaks
    EXPECT_EQ(client.readReply(), "");
    listener.reset();
}

// Chunks of 8 KiB (and a last shorter one) carrying `bodyBytes`.
std::string chunks(std::size_t bodyBytes)
{
    std::string message;
    for (std::size_t left = bodyBytes; left > 0;)
    {
        const std::size_t size = std::min<std::size_t>(left, 0x2000);
        char header[16];
        std::snprintf(header, sizeof header, "%zx\r\n", size);
        message += header + std::string(size, 'c') + "\r\n";
        left -= size;
    }
    return message;
}

// Requests kept by the handler, with their bodies, until the test answers them.
struct HeldRequests
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::function<void(HttpReply)>> held;
    std::vector<std::size_t> bodySizes;
    std::atomic<int> handled{0};

    HttpListener::Handler handler()
    {
        return [this](std::shared_ptr<HttpRequest> request, HttpListener::Responder respond) {
            ++handled;
            std::lock_guard<std::mutex> guard(lock);
            bodySizes.push_back(request->body.size());
            // The request (and so its body's memory) is kept until it is answered.
            held.push_back([request, respond](HttpReply reply) { respond(std::move(reply)); });
            changed.notify_all();
        };
    }
    // Answers the oldest `count` (all by default); their bodies' memory goes.
    void answer(std::size_t count = std::size_t(-1))
    {
        std::lock_guard<std::mutex> guard(lock);
        count = std::min(count, held.size());
        for (std::size_t i = 0; i < count; ++i)
            held[i](HttpReply());
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return held.size() >= count; });
    }
};

// Waits up to `limit` for the memory's use to pass `test`.
template <class Test>
bool inUseBecomes(const BodyMemory& memory, Test test, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!test(memory.inUse()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return test(memory.inUse());
}

bool inUseReaches(const BodyMemory& memory, std::size_t bytes, std::chrono::milliseconds limit)
{
    return inUseBecomes(
        memory, [bytes](std::size_t inUse) { return inUse == bytes; }, limit);
}

const char* const kChunkedHead = "POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

// Bodies held at once: a body that does not fit waits, unread, until the
// request holding the memory is done; one that waits too long gets 503.
// Both framings: a declared length waits before its body, a chunked body
// waits where it has to grow.
TEST_F(HttpListenerTest, BodiesWaitForTheirMemoryAndAreRefusedWhenTheWaitRunsOut)
{
    limits.bodyMemory = std::make_shared<BodyMemory>(100 * 1024);
    limits.bodyMemoryWait = std::chrono::seconds(2);
    HeldRequests requests;
    auto listener = open(requests.handler());

    for (const bool chunked : {false, true})
    {
        SCOPED_TRACE(chunked ? "chunked" : "declared length");
        requests.handled = 0;
        requests.bodySizes.clear();
        // A chunked body arrives in two parts: the first fits and is read,
        // the rest makes the body grow beyond the memory that is free.
        auto sendWaiting = [chunked](Client& client) {
            if (!chunked)
                return client.send(post(60 * 1024));
            client.send(kChunkedHead + chunks(20 * 1024));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return client.send(chunks(40 * 1024) + "0\r\n\r\n");
        };
        Client first;
        first.send(post(60 * 1024));
        ASSERT_TRUE(requests.waitFor(1));
        Client second;
        sendWaiting(second); // does not fit beside the first
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(requests.handled, 1);
        requests.answer();
        EXPECT_TRUE(startsWith(first.readReply(), "HTTP/1.1 200"));
        ASSERT_TRUE(requests.waitFor(1)); // the second one's body is read now
        EXPECT_EQ(requests.handled, 2);

        // While the second is held, a third waits and runs out of time.
        Client third;
        sendWaiting(third);
        const std::string refused = third.readReply();
        EXPECT_TRUE(startsWith(refused, "HTTP/1.1 503")) << refused;
        EXPECT_NE(refused.find("refused: Request bodies held at once may take 102400 bytes"), std::string::npos);
        EXPECT_EQ(requests.handled, 2);
        requests.answer();
        EXPECT_TRUE(startsWith(second.readReply(), "HTTP/1.1 200"));
        EXPECT_EQ(requests.bodySizes, (std::vector<std::size_t>{60 * 1024, 60 * 1024}));
        // The refused body's memory goes once its reply is written, which the
        // listener learns a moment after the client has read it.
        EXPECT_TRUE(inUseReaches(*limits.bodyMemory, 0, std::chrono::seconds(2)));
    }
}

// A chunked body that grows, waits, gets memory and waits again is refused
// when its first wait runs out: the wait is one for the whole body, not a
// new one at each step it grows.
TEST_F(HttpListenerTest, AChunkedBodyWaitsOnceInAllHoweverOftenItGrows)
{
    constexpr std::size_t kKiB = 1024;
    limits.maxBodyBytes = 1024 * kKiB;
    limits.bodyMemory = std::make_shared<BodyMemory>(1280 * kKiB);
    limits.bodyMemoryWait = std::chrono::seconds(4);
    HeldRequests requests;
    auto listener = open(requests.handler());
    // Two bodies held leave 80 KiB.
    Client holders[2];
    for (auto& holder : holders)
        holder.send(post(600 * kKiB));
    ASSERT_TRUE(requests.waitFor(2));

    // 300 KiB of a chunked body: it takes 64 KiB or more of the 80, then
    // waits for room for what it has read.
    Client growing;
    growing.send(kChunkedHead + chunks(300 * kKiB));
    ASSERT_TRUE(inUseBecomes(
        *limits.bodyMemory, [](std::size_t inUse) { return inUse >= 1264 * kKiB; }, std::chrono::seconds(10)));
    const auto firstWait = std::chrono::steady_clock::now();
    // Most of its wait later, one holder goes: the body takes what it has
    // and waits for the rest of its bytes, no longer for memory.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    requests.answer(1);
    EXPECT_TRUE(startsWith(holders[0].readReply(), "HTTP/1.1 200"));
    ASSERT_TRUE(inUseBecomes(
        *limits.bodyMemory, [](std::size_t inUse) { return inUse >= 900 * kKiB; }, std::chrono::seconds(2)));
    EXPECT_LT(limits.bodyMemory->inUse(), 1280 * kKiB);
    // The rest needs more than the other holder leaves: it waits again.
    auto sent = std::async(std::launch::async, [&growing] { return growing.send(chunks(900 * kKiB) + "0\r\n\r\n"); });

    const std::string refused = growing.readReply();
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - firstWait).count();
    EXPECT_TRUE(startsWith(refused, "HTTP/1.1 503")) << refused;
    EXPECT_GE(waitedMs, 3900);
    EXPECT_LT(waitedMs, 6000) << "a new wait began when the body grew";
    sent.wait();
    requests.answer();
    EXPECT_TRUE(startsWith(holders[1].readReply(), "HTTP/1.1 200"));
    EXPECT_EQ(requests.handled, 2);
    EXPECT_TRUE(inUseReaches(*limits.bodyMemory, 0, std::chrono::seconds(2)));
}

// The head limit is exact however the bytes arrive: fed whole, byte by
// byte and in uneven pieces, a head of the limit is read and one byte more
// is refused.
TEST(HttpRequestReaderTest, TheHeadLimitIsExactHoweverTheBytesArrive)
{
    const std::size_t limit = 1000;
    const std::string start = "GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: a\r\nX-Fill: ";
    auto headOf = [&start](std::size_t size) { return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n"; };
    for (std::size_t size : {limit, limit + 1})
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64), size})
        {
            HttpRequestReader reader(limit, 1 << 20);
            const std::string head = headOf(size);
            std::string buffer;
            auto step = HttpRequestReader::Step::needMore;
            for (std::size_t at = 0; at < head.size() && step == HttpRequestReader::Step::needMore; at += piece)
            {
                buffer += head.substr(at, piece);
                std::size_t used = 0;
                step = reader.readHead(buffer.data(), buffer.size(), used);
                buffer.erase(0, used);
            }
            if (size == limit)
            {
                EXPECT_EQ(step, HttpRequestReader::Step::done) << piece;
                EXPECT_EQ(reader.request().fields.find("X-Fill")->size(), size - start.size() - 4);
            }
            else
            {
                EXPECT_EQ(step, HttpRequestReader::Step::refused) << piece;
                EXPECT_EQ(reader.refusal().status, 431u);
            }
        }
}

// Bytes that cannot begin a request line are refused as soon as they show
// it, fed byte by byte, instead of waiting for a line end; bytes that may
// still become a request wait for more.
TEST(HttpRequestReaderTest, BytesThatAreNoRequestLineAreRefusedAtOnce)
{
    constexpr std::size_t never = std::string::npos;
    const struct
    {
        std::string bytes;
        std::size_t refusedAt;
    } cases[] = {
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 0}, // a TLS ClientHello's start
        {"GET /x HTTP/1.1\r\nHost: a\r\n", never},
        {"\r\nGET /x HTTP/1.1\r\n", never},
        {"OPTIONS * HTTP/1.1\r", never},
        {"GET /x HTTP/2.0\r\n", never}, // a version the head's check answers with 505
        {" GET /x HTTP/1.1\r\n", 0},
        {"GET  /x HTTP/1.1\r\n", 4},
        {"GET /x\r\n", 6},
        {"GET /x HTTQ/1.1\r\n", 10},
        {"GET /x HTTP/1.1x\r\n", 15},
        {"GET /x HTTP/1.10\r\n", 15},
        {std::string("GET /\0x", 7), 5},
        // A NUL is no token byte, though std::strchr finds one in any set.
        {std::string(1, '\0'), 0},
        {std::string(1000, '\0'), 0},
        {std::string("G\0ET", 4), 1},
        {std::string("GET\0", 4), 3},
    };
    for (const auto& c : cases)
    {
        HttpRequestReader reader(1000, 1 << 20);
        std::string buffer;
        std::size_t refusedAt = never;
        for (std::size_t at = 0; at < c.bytes.size() && refusedAt == never; ++at)
        {
            buffer += c.bytes[at];
            std::size_t used = 0;
            const auto step = reader.readHead(buffer.data(), buffer.size(), used);
            buffer.erase(0, used);
            ASSERT_NE(step, HttpRequestReader::Step::done) << c.bytes;
            if (step == HttpRequestReader::Step::refused)
            {
                refusedAt = at;
                EXPECT_EQ(reader.refusal().status, 400u);
                EXPECT_EQ(reader.refusal().text, "Malformed request: not an HTTP request line");
            }
        }
        EXPECT_EQ(refusedAt, c.refusedAt) << c.bytes;
    }
}

// A chunked body's data is taken as it comes, but a chunk header (or the
// trailer) that never ends would have to be held whole: it may be as long
// as a head, no longer.
TEST(HttpRequestReaderTest, ChunkHeadersAreBoundedLikeAHead)
{
    for (std::size_t extension : {900, 1100})
    {
        HttpRequestReader reader(1000, 1 << 20);
        const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
        std::size_t used = 0;
        ASSERT_EQ(reader.readHead(head.data(), head.size(), used), HttpRequestReader::Step::done);
        ASSERT_EQ(reader.framing(), HttpRequestReader::Framing::chunked);
        reader.request().body = RequestBody::withCapacity(64, {});
        const std::string chunks = "4;x=" + std::string(extension, 'e');
        const auto step = reader.readChunked(chunks.data(), chunks.size(), used);
        EXPECT_EQ(step, extension < 1000 ? HttpRequestReader::Step::needMore : HttpRequestReader::Step::refused);
    }
}
} // namespace
