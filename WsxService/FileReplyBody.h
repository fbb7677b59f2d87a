// A file opened for reading as the body of a reply.
//
// It is a read-only cpprest stream buffer over an open file descriptor, so it
// stands wherever a reply body stream does; the listener recognises it and
// sends the file from the descriptor in large blocks as it reads them,
// instead of reading it whole first. The length is the file's as it was
// opened; a file removed under its name meanwhile still goes out whole.
#pragma once

#include <cpprest/astreambuf.h>
#include <cpprest/streams.h>

#include <cstdint>
#include <string>

class FileReplyBuffer : public concurrency::streams::details::streambuf_state_manager<std::uint8_t>
{
public:
    /// Opens `path` for reading. Throws std::system_error with the reason when
    /// it cannot be opened or is no regular file.
    explicit FileReplyBuffer(const std::string& path);
    ~FileReplyBuffer() override;

    /// A stream over a new buffer of `path` (see the constructor).
    static concurrency::streams::istream openStream(const std::string& path);

    int descriptor() const { return m_Descriptor; }
    std::uint64_t length() const { return m_Length; }

    bool can_seek() const override { return true; }
    bool has_size() const override { return true; }
    size_t buffer_size(std::ios_base::openmode) const override { return 0; }
    void set_buffer_size(size_t, std::ios_base::openmode) override {}
    // Nothing is buffered: a text body of this kind is not peeked at for logs.
    size_t in_avail() const override { return 0; }
    pos_type getpos(std::ios_base::openmode direction) const override;
    utility::size64_t size() const override { return m_Length; }
    pos_type seekpos(pos_type position, std::ios_base::openmode direction) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode direction) override;
    bool acquire(std::uint8_t*& pointer, size_t& count) override;
    void release(std::uint8_t*, size_t) override {}

protected:
    std::uint8_t* _alloc(size_t) override { return nullptr; }
    void _commit(size_t) override {}
    pplx::task<int_type> _putc(std::uint8_t) override;
    pplx::task<size_t> _putn(const std::uint8_t*, size_t) override;
    pplx::task<int_type> _bumpc() override;
    int_type _sbumpc() override;
    pplx::task<int_type> _getc() override;
    int_type _sgetc() override;
    pplx::task<int_type> _nextc() override;
    pplx::task<int_type> _ungetc() override;
    pplx::task<size_t> _getn(std::uint8_t* pointer, size_t count) override;
    size_t _scopy(std::uint8_t* pointer, size_t count) override;
    pplx::task<bool> _sync() override;
    pplx::task<void> _close_read() override;

private:
    // Reads at the current position without moving it; 0 at the end.
    size_t readAt(std::uint64_t position, std::uint8_t* pointer, size_t count) const;

    int m_Descriptor = -1;
    std::uint64_t m_Length = 0;
    std::uint64_t m_Position = 0;
};
