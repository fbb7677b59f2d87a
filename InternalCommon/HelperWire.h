// The wire between our processes and their helper programs, for both ends:
// whole buffers through a descriptor, the frames that the SANE helper's and
// the window helper's protocols are made of, and the fields of a frame's
// payload. The one copy of it: compiled into both deliverables (the agent and
// the imaging library, through HelperProcess) and into each helper program
// (wsx-sane, wsx-ui, wsx-pdfpage), which links nothing else of ours.
//
//   kHelperChannelFd        the helper's descriptor of its channel
//   transferWhole           a whole buffer through read, write or send steps
//   readWhole, sendWhole    the same on a descriptor (sendWhole raises no SIGPIPE)
//   FrameHeader             magic, kind and payload length: every frame's head
//   FrameFormat             one protocol's magic and largest payload
//   FrameChannel            a helper's blocking frame I/O on its channel
//   sendFrame, receiveFrame the same, untyped
//   FrameCollector          frames out of bytes that arrive in pieces (a reader
//                           on a main loop)
//   WireWriter, WireReader  payload fields, in the host's byte order (both
//                           ends are built from these sources on one machine)
//   ProtocolError           a payload that does not read as its kind says
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform
{
/// The helper's end of the channel: the descriptor after standard error.
constexpr int kHelperChannelFd = 3;

namespace helperwire
{
/* Calls `step(at, left)` (a read, write or send returning the bytes it
 * moved) until all `size` bytes from `at` have moved, again after EINTR.
 * False on an error or an end of file before that. */
template <typename Byte, typename Step>
bool transferWhole(Byte* at, std::size_t size, Step step)
{
    while (size > 0)
    {
        const ssize_t n = step(at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// Reads exactly `size` bytes from `fd`; false at an end or an error before.
bool readWhole(int fd, void* buffer, std::size_t size);
/// Sends all of `size` bytes to the socket `fd`; false once its other end
/// has gone (an error, never SIGPIPE).
bool sendWhole(int fd, const void* data, std::size_t size);

struct FrameHeader
{
    std::uint32_t magic = 0;
    std::uint32_t kind = 0;
    /// Payload bytes after the header.
    std::uint32_t length = 0;
};

/// One protocol's frames.
struct FrameFormat
{
    std::uint32_t magic;
    /// Largest payload either side accepts.
    std::uint32_t maxPayload;

    /// The head of a frame of `kind` with `length` payload bytes.
    template <typename Kind>
    FrameHeader header(Kind kind, std::size_t length) const
    {
        return FrameHeader{magic, static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(length)};
    }
    /// A head of this protocol: its magic, a payload within the limit. After
    /// any other, nothing on the channel can be read as frames.
    bool accepts(const FrameHeader& header) const { return header.magic == magic && header.length <= maxPayload; }
    /// A whole frame, head and payload, as one buffer.
    template <typename Kind>
    std::vector<std::uint8_t> frame(Kind kind, const std::vector<std::uint8_t>& payload = {}) const
    {
        return frameBytes(header(kind, payload.size()), payload);
    }

private:
    static std::vector<std::uint8_t> frameBytes(const FrameHeader& header, const std::vector<std::uint8_t>& payload);
};

/// Sends a frame whole to the socket `fd`; false once its other end has gone.
bool sendFrame(int fd, const FrameHeader& header, const std::vector<std::uint8_t>& payload);
/// Reads the next frame whole from `fd` (blocking): false at the end of the
/// stream, on an error, on a frame cut off, and on a head `format` does not
/// accept (its payload is then neither read nor made room for).
bool receiveFrame(int fd, const FrameFormat& format, std::uint32_t& kind, std::vector<std::uint8_t>& payload);

/// A helper's end of its channel, in the frames of one protocol whose kinds
/// are `Kind`.
template <typename Kind>
class FrameChannel
{
public:
    constexpr FrameChannel(int fd, FrameFormat format) : m_Fd(fd), m_Format(format) {}

    bool send(Kind kind, const std::vector<std::uint8_t>& payload = {}) const
    {
        return sendFrame(m_Fd, m_Format.header(kind, payload.size()), payload);
    }
    /// See receiveFrame().
    bool receive(Kind& kind, std::vector<std::uint8_t>& payload) const
    {
        std::uint32_t value = 0;
        if (!receiveFrame(m_Fd, m_Format, value, payload))
            return false;
        kind = static_cast<Kind>(value);
        return true;
    }
    int fd() const { return m_Fd; }

private:
    int m_Fd;
    FrameFormat m_Format;
};

/// Frames out of the bytes a non-blocking reader gets, in whatever pieces
/// they arrive.
class FrameCollector
{
public:
    explicit FrameCollector(const FrameFormat& format) : m_Format(format) {}

    void add(const std::uint8_t* bytes, std::size_t size);

    enum class Next
    {
        Frame,      // a whole frame was taken
        Incomplete, // the rest of it has not arrived yet
        Broken      // a head the format does not accept: nothing after it reads
    };
    /// Takes the next frame when all of it has arrived.
    Next next(std::uint32_t& kind, std::vector<std::uint8_t>& payload);
    /// Bytes added and not taken as frames yet.
    std::size_t pending() const { return m_Bytes.size(); }

private:
    FrameFormat m_Format;
    std::vector<std::uint8_t> m_Bytes;
};

/// A payload that does not read as its kind says.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class WireWriter
{
public:
    WireWriter& u32(std::uint32_t value);
    WireWriter& i32(std::int32_t value);
    /// A length and the text's bytes.
    WireWriter& text(const std::string& value);
    /// A length and the bytes.
    WireWriter& bytes(const void* data, std::size_t size);
    const std::vector<std::uint8_t>& payload() const { return m_Payload; }

private:
    WireWriter& bytesRaw(const void* data, std::size_t size);
    std::vector<std::uint8_t> m_Payload;
};

/// Lists inside one payload never hold more entries than this.
constexpr std::uint32_t kMaxListEntries = 1u << 16;

/// Reads a payload front to back; throws ProtocolError past its end.
class WireReader
{
public:
    explicit WireReader(const std::vector<std::uint8_t>& payload) : m_Payload(payload) {}
    std::uint32_t u32();
    std::int32_t i32();
    std::string text();
    std::vector<std::uint8_t> bytes();
    /// The length of a list that follows; more than kMaxListEntries throws.
    std::uint32_t count();

private:
    const std::uint8_t* take(std::size_t size);
    const std::vector<std::uint8_t>& m_Payload;
    std::size_t m_At = 0;
};
} // namespace helperwire
} // namespace platform
