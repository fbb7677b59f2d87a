/*
 * Drives one SANE handle that lives in a helper process: each request is a frame sent through
 * SaneHelperProcess and answered by one frame of an expected kind within one of the limits. open()
 * starts the helper with "open <name>" and keeps the object only when the backend's status is
 * good. Replies are decoded inside guarded(), so a reply that does not decode kills the helper and
 * becomes HelperLost, while timeouts and deaths already arrive as HelperLost from
 * SaneHelperProcess. A scan runs start(), then startStream() and readStream() until a status that
 * is not good, with cancel() draining a stream still running; m_LastData and m_Streaming carry
 * that state between these calls.
 */
#include "Platform/Host/ImageCapture/RemoteSaneDevice.h"

#include "Platform/Host/ImageCapture/CaptureErrors.h"

namespace platform
{
using sanewire::Kind;
using sanewire::WireReader;
using sanewire::WireWriter;
using Clock = SaneHelperProcess::Clock;

SANE_Status RemoteSaneDevice::open(const std::string& saneName, std::unique_ptr<RemoteSaneDevice>& device)
{
    std::unique_ptr<RemoteSaneDevice> opened(
        new RemoteSaneDevice(std::make_unique<SaneHelperProcess>(std::vector<std::string>{"open", saneName})));
    // The open limit, not the option one, bounds the wait for the Opened frame, whose payload is
    // the backend's status as one i32.
    const SANE_Status status = opened->guarded([&] {
        const auto reply = opened->m_Process->receive(Kind::Opened, Clock::now() + SaneHelperProcess::limits().open);
        return sanewire::statusFromWire(WireReader(reply).i32());
    });
    // On any other status `device` is left as it was and `opened` is destroyed here, which lets
    // its helper go through SaneHelperProcess's destructor.
    if (status == SANE_STATUS_GOOD)
        device = std::move(opened);
    return status; // a helper whose open failed ends by itself
}

RemoteSaneDevice::RemoteSaneDevice(std::unique_ptr<SaneHelperProcess> process)
    : m_Process(std::move(process)), m_LastData(Clock::now())
{
}

std::vector<std::uint8_t> RemoteSaneDevice::call(Kind kind, const std::vector<std::uint8_t>& payload, Kind expected,
                                                 std::chrono::milliseconds limit)
{
    return m_Process->call(kind, payload, expected, Clock::now() + limit);
}

template <typename Work>
auto RemoteSaneDevice::guarded(Work work) -> decltype(work())
{
    // Only ProtocolError is translated here: HelperLost from the process (timeout, death, frame of
    // the wrong kind) already leaves the helper gone and passes through unchanged.
    try
    {
        return work();
    }
    catch (const sanewire::ProtocolError& e)
    {
        m_Process->kill();
        throw HelperLost(std::string("The scanner helper answered nonsense: ") + e.what());
    }
}

std::vector<sanewire::OptionRecord> RemoteSaneDevice::descriptors()
{
    return guarded([&] {
        return sanewire::decodeOptions(
            call(Kind::Descriptors, {}, Kind::DescriptorTable, SaneHelperProcess::limits().option));
    });
}

namespace
{
SANE_Status readValueReply(const std::vector<std::uint8_t>& reply, std::vector<std::uint8_t>& value, SANE_Int* info)
{
    // The Value reply holds the status, then the info bits, then the value's bytes; all three are
    // read whatever the status.
    WireReader in(reply);
    const auto status = sanewire::statusFromWire(in.i32());
    const SANE_Int bits = in.i32();
    if (info)
        *info = bits;
    std::vector<std::uint8_t> bytes = in.bytes();
    // On failure `value` keeps what the caller put in it, while `info` is still written; getValue
    // passes nullptr because it returns no info.
    if (status == SANE_STATUS_GOOD)
        value = std::move(bytes);
    return status;
}
} // namespace

SANE_Status RemoteSaneDevice::getValue(SANE_Int index, std::vector<std::uint8_t>& value)
{
    WireWriter out;
    out.i32(index);
    return guarded([&] {
        return readValueReply(call(Kind::GetValue, out.payload(), Kind::Value, SaneHelperProcess::limits().option),
                              value, nullptr);
    });
}

SANE_Status RemoteSaneDevice::setValue(SANE_Int index, std::vector<std::uint8_t>& value, SANE_Int& info)
{
    WireWriter out;
    // The index and the caller's bytes go out; on a good status the same vector is overwritten
    // with the bytes the backend left.
    out.i32(index).bytes(value.data(), value.size());
    return guarded([&] {
        return readValueReply(call(Kind::SetValue, out.payload(), Kind::Value, SaneHelperProcess::limits().option),
                              value, &info);
    });
}

SANE_Status RemoteSaneDevice::parameters(SANE_Parameters& parameters)
{
    return guarded([&] {
        // The status starts as SANE_STATUS_IO_ERROR and is then whatever decodeParameters stores
        // in it.
        std::int32_t status = SANE_STATUS_IO_ERROR;
        parameters = sanewire::decodeParameters(
            call(Kind::Parameters, {}, Kind::ParameterReply, SaneHelperProcess::limits().option), status);
        return sanewire::statusFromWire(status);
    });
}

SANE_Status RemoteSaneDevice::start()
{
    return guarded([&] {
        // Bounded by the silence limit, not the option one; m_LastData is reset after the reply,
        // so the stream's silence clock starts when the scan starts rather than when the object
        // was made.
        const auto reply = call(Kind::Start, {}, Kind::Status, SaneHelperProcess::limits().silence);
        m_LastData = Clock::now();
        return sanewire::statusFromWire(WireReader(reply).i32());
    });
}

bool RemoteSaneDevice::connectionClosed()
{
    return guarded([&] {
        // Any non-zero u32 in the ConnectionState reply means the connection was closed.
        return WireReader(call(Kind::CheckConnection, {}, Kind::ConnectionState, SaneHelperProcess::limits().option))
                   .u32() != 0;
    });
}

void RemoteSaneDevice::startStream()
{
    WireWriter out;
    out.u32(sanewire::kReadBlock);
    // No reply is awaited here: the helper answers with Data frames that readStream() or cancel()
    // consume.
    m_Process->send(Kind::Stream, out.payload());
    // Set only after send() returned, since send() throws when the helper has ended; cancel()
    // relies on this flag to know whether Data frames must be drained.
    m_Streaming = true;
}

SANE_Status RemoteSaneDevice::readStream(std::uint8_t* destination, std::size_t room, std::size_t& received,
                                         std::size_t& excess)
{
    received = excess = 0;
    const auto silence = SaneHelperProcess::limits().silence;
    for (;;)
    {
        // The helper sends a block at least twice a second while its backend
        // has nothing; a stream still without data once the silence limit
        // passed counts as a scanner that stopped answering, as does one that
        // sends nothing at all.
        const auto deadline = m_LastData + silence;
        // The frame's head first: its status and byte count are read only
        // from a frame long enough to hold them, never from the next one.
        const sanewire::FrameHeader header = m_Process->receiveHeader(Kind::Data, deadline);
        // A Data payload holds the status and count i32s, the count's bytes, then a u32 closed
        // flag; its length must equal kDataOverhead plus the count.
        if (header.length < sanewire::kDataOverhead)
            refuse("answered with a broken data frame");
        std::int32_t head[2] = {};
        m_Process->receivePayload(head, sizeof head, deadline);
        const std::uint32_t count = static_cast<std::uint32_t>(head[1]);
        if (header.length != sanewire::kDataOverhead + std::uint64_t(count))
            refuse("sent a data frame whose length does not match its bytes");
        const SANE_Status status = sanewire::statusFromWire(head[0]);
        if (status != SANE_STATUS_GOOD && count > 0)
            refuse("sent page data with a failure");
        // Example: a block of 100 bytes with room for 64 stores 64 in `destination` and reads the
        // other 36 into m_Overflow, reported as `excess`; the frame is consumed whole, so the next
        // read starts on a header.
        received = std::min<std::size_t>(count, room);
        m_Process->receivePayload(destination, received, deadline);
        excess = count - received;
        if (excess > 0)
        {
            m_Overflow.resize(excess);
            m_Process->receivePayload(m_Overflow.data(), excess, deadline);
        }
        std::uint32_t closed = 0;
        m_Process->receivePayload(&closed, sizeof closed, deadline);
        // Any status that is not good, SANE_STATUS_EOF included, ends the stream; a failure that
        // carried data was refused above.
        if (status != SANE_STATUS_GOOD)
        {
            m_Streaming = false;
            return status;
        }
        // An empty good block does not move m_LastData, so a run of empty blocks keeps facing the
        // same deadline.
        if (count > 0)
        {
            m_LastData = Clock::now();
            return status;
        }
        if (closed != 0)
        {
            // The backend answers "no data yet" over a connection that is gone
            // (the net backend once its saned went away): none will ever come.
            m_Process->kill();
            throw HelperLost(captureerror::kConnectionClosed);
        }
        // Reached only for an empty block on an open connection; the loop reads the next frame
        // until data comes or the silence limit has passed since the last data or start().
        if (Clock::now() >= m_LastData + silence)
        {
            m_Process->kill();
            throw HelperLost("The scanner brought no page data for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence).count()) + " s");
        }
    }
}

void RemoteSaneDevice::cancel()
{
    // One option-length deadline, taken before sending, covers the request, every drained block
    // and the final Status reply.
    const auto deadline = Clock::now() + SaneHelperProcess::limits().option;
    m_Process->send(Kind::Cancel, {});
    // The helper ends a running stream when it sees the request: what it
    // sent before is dropped.
    while (m_Streaming)
    {
        const sanewire::FrameHeader header = m_Process->receiveHeader(Kind::Data, deadline);
        if (header.length < sanewire::kDataOverhead)
            refuse("answered with a broken data frame");
        std::int32_t status = 0;
        m_Process->receivePayload(&status, sizeof status, deadline);
        // Everything after the status is read into m_Overflow and discarded.
        m_Overflow.resize(header.length - sizeof status);
        m_Process->receivePayload(m_Overflow.data(), m_Overflow.size(), deadline);
        // Draining stops at the first block whose status is not good; when no stream was running
        // the loop is skipped and only the Status reply is awaited.
        m_Streaming = status == SANE_STATUS_GOOD;
    }
    // The Status frame's payload is not examined: only its arrival by the deadline matters.
    m_Process->receive(Kind::Status, deadline);
}
} // namespace platform
