#include "Platform/Host/ImageCapture/RemoteSaneDevice.h"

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
    const SANE_Status status = opened->guarded([&] {
        const auto reply = opened->m_Process->receive(Kind::Opened, Clock::now() + SaneHelperProcess::limits().open);
        return sanewire::statusFromWire(WireReader(reply).i32());
    });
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
    WireReader in(reply);
    const auto status = sanewire::statusFromWire(in.i32());
    const SANE_Int bits = in.i32();
    if (info)
        *info = bits;
    std::vector<std::uint8_t> bytes = in.bytes();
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
    out.i32(index).bytes(value.data(), value.size());
    return guarded([&] {
        return readValueReply(call(Kind::SetValue, out.payload(), Kind::Value, SaneHelperProcess::limits().option),
                              value, &info);
    });
}

SANE_Status RemoteSaneDevice::parameters(SANE_Parameters& parameters)
{
    return guarded([&] {
        std::int32_t status = SANE_STATUS_IO_ERROR;
        parameters = sanewire::decodeParameters(
            call(Kind::Parameters, {}, Kind::ParameterReply, SaneHelperProcess::limits().option), status);
        return sanewire::statusFromWire(status);
    });
}

SANE_Status RemoteSaneDevice::start()
{
    return guarded([&] {
        const auto reply = call(Kind::Start, {}, Kind::Status, SaneHelperProcess::limits().silence);
        m_LastData = Clock::now();
        return sanewire::statusFromWire(WireReader(reply).i32());
    });
}

SANE_Status RemoteSaneDevice::read(std::vector<std::uint8_t>& block)
{
    const auto silence = SaneHelperProcess::limits().silence;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_LastData + silence - Clock::now());
    WireWriter out;
    out.u32(sanewire::kReadBlock);
    // The helper answers at least twice a second while its backend has
    // nothing; a read that is still empty once the silence limit passed
    // counts as a scanner that stopped answering, as does a read that never
    // returns.
    bool connectionClosed = false;
    const auto status = guarded([&] {
        const auto reply = call(Kind::Read, out.payload(), Kind::Data, std::max(left, std::chrono::milliseconds(0)));
        WireReader in(reply);
        const auto read = sanewire::statusFromWire(in.i32());
        block = in.bytes();
        connectionClosed = in.u32() != 0;
        return read;
    });
    if (connectionClosed)
    {
        // The backend answers "no data yet" over a connection that is gone
        // (the net backend once its saned went away): none will ever come.
        m_Process->kill();
        throw HelperLost("The scanner's connection was closed by its far end");
    }
    if (status == SANE_STATUS_GOOD && block.empty() && Clock::now() >= m_LastData + silence)
    {
        m_Process->kill();
        throw HelperLost("The scanner brought no page data for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence).count()) + " s");
    }
    if (!block.empty())
        m_LastData = Clock::now();
    return status;
}

void RemoteSaneDevice::cancel()
{
    call(Kind::Cancel, {}, Kind::Status, SaneHelperProcess::limits().option);
}
} // namespace platform
