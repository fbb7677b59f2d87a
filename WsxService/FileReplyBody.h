// Concern: a file as the body of a reply, and its sending over a connection.
//
// The file is opened when the reply is made, so that a failure to open it
// is the handler's (and answered with an error); its length is the file's
// as it was opened, and a file removed under its name meanwhile still goes
// out whole. The listener sends it from the descriptor as it reads it, never
// holding it whole: plain connections hand it to the kernel (sendfile), TLS
// connections read and write it in blocks.
#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FileReplyBody
{
public:
    /// Opens `path` for reading. Throws std::system_error with the reason when
    /// it cannot be opened or is no regular file.
    explicit FileReplyBody(const std::string& path);
    ~FileReplyBody();
    FileReplyBody(const FileReplyBody&) = delete;
    FileReplyBody& operator=(const FileReplyBody&) = delete;

    int descriptor() const { return m_descriptor; }
    std::uint64_t length() const { return m_length; }

private:
    int m_descriptor = -1;
    std::uint64_t m_length = 0;
};

/// Sends the whole of `file` over `stream` (whose reply head has gone out),
/// then calls `done`: with no error once every byte is out, or with the
/// error that ended it. Each wait for room on the connection is bounded by
/// `idleTimeout`. `stream` must outlive the sending (`done` may hold its
/// owner). Defined for beast::tcp_stream and beast::ssl_stream of it.
template <class Stream>
void sendFileBody(Stream& stream, std::shared_ptr<FileReplyBody> file, std::chrono::seconds idleTimeout,
                  std::function<void(boost::system::error_code)> done);
