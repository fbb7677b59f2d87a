// The agent's HTTP listener with small limits, driven over raw sockets. The
// program runs in a network namespace of its own (see tests/CMakeLists.txt),
// so the fixed loopback port is free.
#include "WsxService/HttpListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>

using web::http::http_request;
using web::http::http_response;

namespace
{
const char* const kUrl = "http://127.0.0.1:18732/scanservice";

class Client
{
public:
    Client()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(18732);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~Client() { close(m_fd); }

    // False once the peer stopped taking data.
    bool send(const std::string& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Everything up to the end of the first reply's body (by its Content-Length).
    std::string readReply()
    {
        std::string data;
        char buffer[4096];
        for (;;)
        {
            const auto headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                const auto lengthAt = data.find("Content-Length: ");
                const std::size_t length =
                    lengthAt < headEnd ? std::stoul(data.substr(lengthAt + 16)) : 0;
                if (data.size() >= headEnd + 4 + length)
                    return data.substr(0, headEnd + 4 + length);
            }
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return data;
            data.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int m_fd = -1;
};

struct HttpListenerTest : ::testing::Test
{
    std::atomic<int> handled{0};

    std::unique_ptr<HttpListener> open(HttpListener::Handler handler)
    {
        HttpLimits limits;
        limits.maxBodyBytes = 64 * 1024;
        auto listener = std::make_unique<HttpListener>(
            kUrl, std::move(handler), [](web::http::status_code status, const std::string& text) {
                http_response response(status);
                response.set_body("refused: " + text);
                return response;
            },
            nullptr, limits);
        listener->open();
        return listener;
    }

    HttpListener::Handler echoPath()
    {
        return [this](http_request request, std::function<void()> answered) {
            ++handled;
            request.reply(web::http::status_codes::OK, request.request_uri().to_string());
            answered();
        };
    }
};

TEST_F(HttpListenerTest, ChunkedBodyIsRefusedOnceItPassesTheLimit)
{
    auto listener = open(echoPath());
    Client client;
    client.send("POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "2000\r\n" + std::string(0x2000, 'x') + "\r\n";
    for (int i = 0; i < 12 && client.send(chunk); ++i) // 96 KiB, over the 64 KiB limit
    {
    }
    const std::string reply = client.readReply();
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_NE(reply.find("refused: Request body larger than 65536 bytes"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_EQ(handled, 0);
}

TEST_F(HttpListenerTest, DeclaredLengthAboveTheLimitIsRefusedBeforeTheBody)
{
    auto listener = open(echoPath());
    Client client;
    client.send("POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\nContent-Length: 65537\r\n\r\n");
    const std::string reply = client.readReply();
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_EQ(handled, 0);

    // At the limit the body arrives whole.
    Client exact;
    exact.send("POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\nContent-Length: 65536\r\n\r\n" +
               std::string(65536, 'y'));
    EXPECT_EQ(exact.readReply().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(handled, 1);
}

TEST_F(HttpListenerTest, KeptAliveConnectionServesRequestsInTurnAndBracketsArriveEncoded)
{
    auto listener = open(echoPath());
    Client client;
    client.send("GET /scanservice/v1/a?x=[1]&y=%5B2%5D HTTP/1.1\r\nHost: a\r\n\r\n");
    const std::string first = client.readReply();
    EXPECT_NE(first.find("/scanservice/v1/a?x=%5B1%5D&y=%5B2%5D"), std::string::npos) << first;
    client.send("GET /scanservice/v1/b%zz HTTP/1.1\r\nHost: a\r\n\r\n");
    const std::string second = client.readReply();
    EXPECT_NE(second.find("/scanservice/v1/b%25zz"), std::string::npos) << second;
    EXPECT_EQ(handled, 2);
}

TEST_F(HttpListenerTest, RequestLeftWithoutAReplyGets500AndLongPathsNeverReachTheHandler)
{
    auto listener = open([this](http_request, std::function<void()> answered) {
        ++handled;
        answered();
    });
    Client client;
    client.send("GET /scanservice/v1/x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(client.readReply().rfind("HTTP/1.1 500", 0), 0u);

    std::string path = "/scanservice";
    for (int i = 0; i < 40; ++i)
        path += "/s";
    Client deep;
    deep.send("GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(deep.readReply().rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(handled, 1);
}

TEST_F(HttpListenerTest, CloseEndsWhileARequestWaitsAndALateReplyIsDropped)
{
    std::promise<std::function<void()>> pending;
    auto listener = open([&pending](http_request request, std::function<void()> answered) {
        request.reply(web::http::status_codes::OK);
        pending.set_value(answered);
    });
    Client client;
    client.send("GET /scanservice/v1/x HTTP/1.1\r\nHost: a\r\n\r\n");
    auto answered = pending.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto started = std::chrono::steady_clock::now();
    listener->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    answered.get()(); // after close: nothing is written, nothing breaks
    EXPECT_EQ(client.readReply(), "");
    listener.reset();
}

TEST(NormalizeRequestTarget, EncodesWhatAUriMayNotHoldAndKeepsTheRest)
{
    const struct
    {
        std::string raw;
        std::string normalized;
    } cases[] = {
        {"/scanservice/v1/getstatus?session=ab&x=1", "/scanservice/v1/getstatus?session=ab&x=1"},
        {"/a?x=[0]", "/a?x=%5B0%5D"},
        {"/a%5B/b?c=%5d", "/a%5B/b?c=%5d"},
        {"/a b#c", "/a%20b%23c"},
        {"/100%", "/100%25"},
        {"/%4", "/%254"},
        {"/\xc3\xa9", "/%C3%A9"},
        {"/a{|}\\^`\"<>", "/a%7B%7C%7D%5C%5E%60%22%3C%3E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeRequestTarget(c.raw), c.normalized) << c.raw;
}
} // namespace
