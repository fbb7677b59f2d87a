// The listener's threads: requests answered from worker threads while the
// bodies of others wait for memory that those workers give back (whole
// bodies, and chunked ones whose room grows while they wait), on a port the
// system chooses. Built and run under ThreadSanitizer in CI.
#include "WsxService/HttpListener.h"
#include "tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int kClients = 6;
constexpr int kRequestsEach = 8;
constexpr std::size_t kBodyBytes = 96 * 1024;

// Two threads that answer what is queued, as the endpoints' workers do.
class Workers
{
public:
    Workers()
    {
        for (int i = 0; i < 2; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }
    void post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.push_back(std::move(work));
        }
        m_changed.notify_one();
    }

private:
    void run()
    {
        for (;;)
        {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_changed.wait(guard, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                work = std::move(m_queue.front());
                m_queue.pop_front();
            }
            work();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_done = false;
    std::vector<std::thread> m_threads;
};
} // namespace

TEST(ListenerThreadsTest, BodiesWaitingForMemoryAreServedAsWorkersGiveItBack)
{
    HttpLimits limits;
    limits.maxBodyBytes = kBodyBytes;
    // Room for two bodies at once, for six clients.
    limits.bodyMemory = std::make_shared<BodyMemory>(2 * kBodyBytes);
    std::atomic<int> handled{0};
    auto workers = std::make_unique<Workers>();
    HttpListener listener(
        "http://127.0.0.1:0/scanservice",
        [&](std::shared_ptr<HttpRequest> request, HttpListener::Responder respond) {
            workers->post([request = std::move(request), respond, &handled]() mutable {
                HttpReply reply;
                reply.body = std::to_string(request->body.size());
                request.reset(); // the body's memory goes back on this thread
                ++handled;
                respond(std::move(reply));
            });
        },
        [](unsigned status, const std::string& text) {
            HttpReply reply;
            reply.status = status;
            reply.body = text;
            return reply;
        },
        nullptr, limits);
    listener.open();

    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, chunked = c % 2 == 1] {
            testing_support::RawHttpClient client(listener.port());
            std::string request = "POST /scanservice/v1/x HTTP/1.1\r\nHost: a\r\n";
            if (chunked)
            {
                request += "Transfer-Encoding: chunked\r\n\r\n";
                for (std::size_t sent = 0; sent < kBodyBytes; sent += 8192)
                    request += "2000\r\n" + std::string(8192, 'b') + "\r\n";
                request += "0\r\n\r\n";
            }
            else
            {
                request += "Content-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n" + std::string(kBodyBytes, 'b');
            }
            for (int r = 0; r < kRequestsEach; ++r)
            {
                client.send(request);
                const std::string reply = client.readReply();
                if (reply.rfind("HTTP/1.1 200", 0) == 0 && reply.size() > 5 &&
                    reply.compare(reply.size() - 5, 5, std::to_string(kBodyBytes)) == 0)
                    ++answered;
            }
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered, kClients * kRequestsEach);
    EXPECT_EQ(handled, kClients * kRequestsEach);
    listener.close();
    workers.reset();
    EXPECT_EQ(limits.bodyMemory->inUse(), 0u);
}
