#include "WsxService/FileReplyBody.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{
using traits = concurrency::streams::char_traits<std::uint8_t>;
} // namespace

FileReplyBuffer::FileReplyBuffer(const std::string& path) : streambuf_state_manager(std::ios_base::in)
{
    m_Descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_Descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "Unable to open file");
    struct stat status{};
    if (::fstat(m_Descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const int error = errno ? errno : EISDIR;
        ::close(m_Descriptor);
        throw std::system_error(error, std::generic_category(), "Unable to open file");
    }
    m_Length = static_cast<std::uint64_t>(status.st_size);
}

FileReplyBuffer::~FileReplyBuffer()
{
    if (m_Descriptor >= 0)
        ::close(m_Descriptor);
}

concurrency::streams::istream FileReplyBuffer::openStream(const std::string& path)
{
    concurrency::streams::streambuf<std::uint8_t> buffer(std::make_shared<FileReplyBuffer>(path));
    return concurrency::streams::istream(buffer);
}

size_t FileReplyBuffer::readAt(std::uint64_t position, std::uint8_t* pointer, size_t count) const
{
    if (position >= m_Length)
        return 0;
    if (count > m_Length - position)
        count = static_cast<size_t>(m_Length - position);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t got = ::pread(m_Descriptor, pointer + done, count - done, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "Unable to read file");
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

FileReplyBuffer::pos_type FileReplyBuffer::getpos(std::ios_base::openmode direction) const
{
    return direction == std::ios_base::in ? static_cast<pos_type>(m_Position) : static_cast<pos_type>(traits::eof());
}

FileReplyBuffer::pos_type FileReplyBuffer::seekpos(pos_type position, std::ios_base::openmode direction)
{
    if (direction != std::ios_base::in || position < 0 || static_cast<std::uint64_t>(position) > m_Length)
        return static_cast<pos_type>(traits::eof());
    m_Position = static_cast<std::uint64_t>(position);
    return position;
}

FileReplyBuffer::pos_type FileReplyBuffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                                   std::ios_base::openmode direction)
{
    const auto base = way == std::ios_base::beg   ? 0
                      : way == std::ios_base::cur ? static_cast<off_type>(m_Position)
                                                  : static_cast<off_type>(m_Length);
    return seekpos(static_cast<pos_type>(base + offset), direction);
}

bool FileReplyBuffer::acquire(std::uint8_t*& pointer, size_t& count)
{
    // No memory of its own to lend out: readers copy with getn.
    pointer = nullptr;
    count = 0;
    return false;
}

pplx::task<FileReplyBuffer::int_type> FileReplyBuffer::_putc(std::uint8_t)
{
    return pplx::task_from_result<int_type>(traits::eof());
}

pplx::task<size_t> FileReplyBuffer::_putn(const std::uint8_t*, size_t)
{
    return pplx::task_from_result<size_t>(0);
}

FileReplyBuffer::int_type FileReplyBuffer::_sbumpc()
{
    std::uint8_t byte = 0;
    if (readAt(m_Position, &byte, 1) == 0)
        return traits::eof();
    ++m_Position;
    return byte;
}

FileReplyBuffer::int_type FileReplyBuffer::_sgetc()
{
    std::uint8_t byte = 0;
    return readAt(m_Position, &byte, 1) == 0 ? traits::eof() : byte;
}

pplx::task<FileReplyBuffer::int_type> FileReplyBuffer::_bumpc()
{
    return pplx::task_from_result<int_type>(_sbumpc());
}

pplx::task<FileReplyBuffer::int_type> FileReplyBuffer::_getc()
{
    return pplx::task_from_result<int_type>(_sgetc());
}

pplx::task<FileReplyBuffer::int_type> FileReplyBuffer::_nextc()
{
    if (m_Position < m_Length)
        ++m_Position;
    return pplx::task_from_result<int_type>(_sgetc());
}

pplx::task<FileReplyBuffer::int_type> FileReplyBuffer::_ungetc()
{
    if (m_Position == 0)
        return pplx::task_from_result<int_type>(traits::eof());
    --m_Position;
    return pplx::task_from_result<int_type>(_sgetc());
}

pplx::task<size_t> FileReplyBuffer::_getn(std::uint8_t* pointer, size_t count)
{
    const size_t got = readAt(m_Position, pointer, count);
    m_Position += got;
    return pplx::task_from_result<size_t>(got);
}

size_t FileReplyBuffer::_scopy(std::uint8_t* pointer, size_t count)
{
    return readAt(m_Position, pointer, count);
}

pplx::task<bool> FileReplyBuffer::_sync()
{
    return pplx::task_from_result(true);
}

pplx::task<void> FileReplyBuffer::_close_read()
{
    m_stream_can_read = false;
    return pplx::task_from_result();
}
