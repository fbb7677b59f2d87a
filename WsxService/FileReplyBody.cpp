#include "WsxService/FileReplyBody.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <system_error>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace beast = boost::beast;
namespace net = boost::asio;
using boost::system::error_code;

namespace
{
// Over TLS the file goes out in blocks of this size as it is read, so that
// its first bytes leave before the rest is read.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
// Plain connections give the kernel this much per sendfile call.
constexpr std::size_t kSendfileBytes = kBlockBytes * 8;

error_code lastError()
{
    return error_code(errno, boost::system::generic_category());
}

template <class Stream>
class FileSender : public std::enable_shared_from_this<FileSender<Stream>>
{
public:
    FileSender(Stream& stream, std::shared_ptr<FileReplyBody> file, std::chrono::seconds idleTimeout,
               std::function<void(error_code)> done)
        : m_stream(stream), m_file(std::move(file)), m_idleTimeout(idleTimeout), m_done(std::move(done)),
          m_timer(stream.get_executor())
    {
    }

    void start()
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
        {
            // Full segments only while the file goes out; the last one leaves
            // when the cork is taken off at the end.
            setCork(1);
            sendFrom(0);
        }
        else
        {
            writeFrom(0);
        }
    }

private:
    int socketHandle() { return beast::get_lowest_layer(m_stream).socket().native_handle(); }

    void setCork(int on) { ::setsockopt(socketHandle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on); }

    void finish(error_code ec)
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
            setCork(0);
        m_done(ec);
    }

    // Plain connections: the kernel copies the file to the socket without it
    // passing through the agent's memory; a full socket is waited for.
    void sendFrom(std::uint64_t offset)
    {
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        error_code ec;
        socket.native_non_blocking(true, ec);
        const std::uint64_t length = m_file->length();
        while (offset < length)
        {
            off_t position = static_cast<off_t>(offset);
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kSendfileBytes));
            const ssize_t sent = ::sendfile(socketHandle(), m_file->descriptor(), &position, want);
            if (sent > 0)
            {
                offset += static_cast<std::uint64_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return waitForRoom(offset);
            return finish(sent == 0 ? make_error_code(boost::system::errc::io_error) : lastError());
        }
        finish({});
    }

    void waitForRoom(std::uint64_t offset)
    {
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        m_timer.expires_after(m_idleTimeout);
        m_timer.async_wait([weak = this->weak_from_this()](error_code ec) {
            // The wait below then ends with operation_aborted.
            if (auto self = weak.lock(); self && !ec)
                beast::get_lowest_layer(self->m_stream).socket().cancel();
        });
        socket.async_wait(net::socket_base::wait_write, [self = this->shared_from_this(), offset](error_code ec) {
            const bool timedOut = self->m_timer.expiry() <= std::chrono::steady_clock::now();
            self->m_timer.cancel();
            if (ec)
                return self->finish(timedOut ? make_error_code(beast::error::timeout) : ec);
            self->sendFrom(offset);
        });
    }

    // TLS connections: read a block, write it, repeat.
    void writeFrom(std::uint64_t offset)
    {
        const std::uint64_t length = m_file->length();
        if (offset == length)
            return finish({});
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, kBlockBytes));
        m_block.resize(want);
        std::size_t got = 0;
        while (got < want)
        {
            const ssize_t n =
                ::pread(m_file->descriptor(), m_block.data() + got, want - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return finish(n == 0 ? make_error_code(boost::system::errc::io_error) : lastError());
            got += static_cast<std::size_t>(n);
        }
        beast::get_lowest_layer(m_stream).expires_after(m_idleTimeout);
        net::async_write(m_stream, net::buffer(m_block.data(), got),
                         [self = this->shared_from_this(), next = offset + got](error_code ec, std::size_t) {
                             if (ec)
                                 return self->finish(ec);
                             self->writeFrom(next);
                         });
    }

    Stream& m_stream;
    std::shared_ptr<FileReplyBody> m_file;
    const std::chrono::seconds m_idleTimeout;
    std::function<void(error_code)> m_done;
    net::steady_timer m_timer;
    std::vector<std::uint8_t> m_block;
};
} // namespace

FileReplyBody::FileReplyBody(const std::string& path)
{
    m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "Unable to open file");
    struct stat status = {};
    if (::fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const int error = errno ? errno : EISDIR;
        ::close(m_descriptor);
        throw std::system_error(error, std::generic_category(), "Unable to open file");
    }
    m_length = static_cast<std::uint64_t>(status.st_size);
}

FileReplyBody::~FileReplyBody()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

template <class Stream>
void sendFileBody(Stream& stream, std::shared_ptr<FileReplyBody> file, std::chrono::seconds idleTimeout,
                  std::function<void(error_code)> done)
{
    std::make_shared<FileSender<Stream>>(stream, std::move(file), idleTimeout, std::move(done))->start();
}

template void sendFileBody<beast::tcp_stream>(beast::tcp_stream&, std::shared_ptr<FileReplyBody>, std::chrono::seconds,
                                              std::function<void(error_code)>);
template void sendFileBody<beast::ssl_stream<beast::tcp_stream>>(beast::ssl_stream<beast::tcp_stream>&,
                                                                 std::shared_ptr<FileReplyBody>, std::chrono::seconds,
                                                                 std::function<void(error_code)>);
