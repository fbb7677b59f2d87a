// A plain HTTP/1.1 client over one loopback TCP connection, for tests that
// send requests as raw bytes and read the replies as they come.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace testing_support
{
class RawHttpClient
{
public:
    explicit RawHttpClient(unsigned short port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            close(m_fd);
            throw std::runtime_error("connect failed");
        }
    }
    ~RawHttpClient() { close(m_fd); }
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    /// False once the peer stopped taking data.
    bool send(const std::string& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    /// The next reply's head alone (a reply to HEAD announces a body it does
    /// not carry); what arrived when the connection ends or the wait runs out.
    std::string readHead()
    {
        for (;;)
        {
            const auto headEnd = m_data.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                std::string head = m_data.substr(0, headEnd + 4);
                m_data.erase(0, head.size());
                return head;
            }
            if (!receive())
                return std::exchange(m_data, std::string());
        }
    }

    /// Everything up to the end of the next reply's body (by its
    /// Content-Length); what arrived when the connection ends or the wait of
    /// ten seconds runs out.
    std::string readReply()
    {
        for (;;)
        {
            const auto headEnd = m_data.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                const auto lengthAt = m_data.find("Content-Length: ");
                const std::size_t length = lengthAt < headEnd ? std::stoul(m_data.substr(lengthAt + 16)) : 0;
                if (m_data.size() >= headEnd + 4 + length)
                {
                    std::string reply = m_data.substr(0, headEnd + 4 + length);
                    m_data.erase(0, reply.size());
                    return reply;
                }
            }
            if (!receive())
                return std::exchange(m_data, std::string());
        }
    }

private:
    // False when the connection ended or the wait ran out.
    bool receive()
    {
        char buffer[4096];
        const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        m_data.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    std::string m_data;
};
} // namespace testing_support
