// The wire of our helper programs (see HelperWire.h); compiled into both
// deliverables and into each helper.
#include "InternalCommon/HelperWire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform
{
namespace helperwire
{
bool readWhole(int fd, void* buffer, std::size_t size)
{
    return transferWhole(static_cast<char*>(buffer), size,
                         [fd](char* at, std::size_t left) { return ::read(fd, at, left); });
}

bool sendWhole(int fd, const void* data, std::size_t size)
{
    return transferWhole(static_cast<const char*>(data), size,
                         [fd](const char* at, std::size_t left) { return ::send(fd, at, left, MSG_NOSIGNAL); });
}

std::vector<std::uint8_t> FrameFormat::frameBytes(const FrameHeader& header, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> bytes(sizeof header + payload.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!payload.empty())
        std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
    return bytes;
}

bool sendFrame(int fd, const FrameHeader& header, const std::vector<std::uint8_t>& payload)
{
    return sendWhole(fd, &header, sizeof header) && sendWhole(fd, payload.data(), payload.size());
}

bool receiveFrame(int fd, const FrameFormat& format, std::uint32_t& kind, std::vector<std::uint8_t>& payload)
{
    FrameHeader header;
    if (!readWhole(fd, &header, sizeof header) || !format.accepts(header))
        return false;
    kind = header.kind;
    payload.resize(header.length);
    return readWhole(fd, payload.data(), payload.size());
}

void FrameCollector::add(const std::uint8_t* bytes, std::size_t size)
{
    m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
}

FrameCollector::Next FrameCollector::next(std::uint32_t& kind, std::vector<std::uint8_t>& payload)
{
    FrameHeader header;
    if (m_Bytes.size() < sizeof header)
        return Next::Incomplete;
    std::memcpy(&header, m_Bytes.data(), sizeof header);
    if (!m_Format.accepts(header))
        return Next::Broken;
    const std::size_t whole = sizeof header + header.length;
    if (m_Bytes.size() < whole)
        return Next::Incomplete;
    kind = header.kind;
    payload.assign(m_Bytes.begin() + sizeof header, m_Bytes.begin() + whole);
    m_Bytes.erase(m_Bytes.begin(), m_Bytes.begin() + whole);
    return Next::Frame;
}

WireWriter& WireWriter::u32(std::uint32_t value)
{
    return bytesRaw(&value, sizeof value);
}

WireWriter& WireWriter::i32(std::int32_t value)
{
    return bytesRaw(&value, sizeof value);
}

WireWriter& WireWriter::text(const std::string& value)
{
    return bytes(value.data(), value.size());
}

WireWriter& WireWriter::bytes(const void* data, std::size_t size)
{
    u32(static_cast<std::uint32_t>(size));
    return bytesRaw(data, size);
}

WireWriter& WireWriter::bytesRaw(const void* data, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(data);
    m_Payload.insert(m_Payload.end(), at, at + size);
    return *this;
}

const std::uint8_t* WireReader::take(std::size_t size)
{
    if (size > m_Payload.size() - m_At)
        throw ProtocolError("a payload shorter than its fields");
    const std::uint8_t* at = m_Payload.data() + m_At;
    m_At += size;
    return at;
}

std::uint32_t WireReader::u32()
{
    std::uint32_t value;
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
}

std::int32_t WireReader::i32()
{
    std::int32_t value;
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
}

std::string WireReader::text()
{
    const std::uint32_t size = u32();
    const auto* at = take(size);
    return std::string(reinterpret_cast<const char*>(at), size);
}

std::vector<std::uint8_t> WireReader::bytes()
{
    const std::uint32_t size = u32();
    const auto* at = take(size);
    return std::vector<std::uint8_t>(at, at + size);
}

std::uint32_t WireReader::count()
{
    const std::uint32_t n = u32();
    if (n > kMaxListEntries)
        throw ProtocolError("a list of " + std::to_string(n) + " entries");
    return n;
}
} // namespace helperwire
} // namespace platform
