// The payload codec of the SANE helper's protocol; compiled into the agent
// and into the helper.
#include "Platform/Host/ImageCapture/SaneHelperProtocol.h"

namespace platform
{
namespace sanewire
{
std::vector<std::uint8_t> encodeDevices(std::int32_t status, const std::vector<DeviceRecord>& devices,
                                        bool connectionClosed)
{
    WireWriter out;
    out.i32(status).u32(static_cast<std::uint32_t>(devices.size()));
    for (const auto& device : devices)
        out.text(device.name).text(device.vendor).text(device.model).text(device.type);
    out.u32(connectionClosed ? 1 : 0);
    return out.payload();
}

std::vector<DeviceRecord> decodeDevices(const std::vector<std::uint8_t>& payload, std::int32_t& status,
                                        bool* connectionClosed)
{
    WireReader in(payload);
    status = in.i32();
    std::vector<DeviceRecord> devices(in.count());
    for (auto& device : devices)
    {
        device.name = in.text();
        device.vendor = in.text();
        device.model = in.text();
        device.type = in.text();
    }
    const bool closed = in.u32() != 0;
    if (connectionClosed)
        *connectionClosed = closed;
    return devices;
}

std::vector<std::uint8_t> encodeOptions(const std::vector<OptionRecord>& options)
{
    WireWriter out;
    out.u32(static_cast<std::uint32_t>(options.size()));
    for (const auto& option : options)
    {
        out.i32(option.index).text(option.name).i32(option.type).i32(option.unit).i32(option.size).i32(option.cap);
        out.i32(option.constraintType).u32(static_cast<std::uint32_t>(option.strings.size()));
        for (const auto& s : option.strings)
            out.text(s);
        out.u32(static_cast<std::uint32_t>(option.words.size()));
        for (std::int32_t word : option.words)
            out.i32(word);
    }
    return out.payload();
}

std::vector<OptionRecord> decodeOptions(const std::vector<std::uint8_t>& payload)
{
    WireReader in(payload);
    std::vector<OptionRecord> options(in.count());
    for (auto& option : options)
    {
        option.index = in.i32();
        option.name = in.text();
        option.type = in.i32();
        option.unit = in.i32();
        option.size = in.i32();
        option.cap = in.i32();
        option.constraintType = in.i32();
        option.strings.resize(in.count());
        for (auto& s : option.strings)
            s = in.text();
        option.words.resize(in.count());
        for (auto& word : option.words)
            word = in.i32();
    }
    return options;
}

std::vector<std::uint8_t> encodeParameters(std::int32_t status, const SANE_Parameters& parameters)
{
    WireWriter out;
    out.i32(status)
        .i32(parameters.format)
        .i32(parameters.last_frame)
        .i32(parameters.bytes_per_line)
        .i32(parameters.pixels_per_line)
        .i32(parameters.lines)
        .i32(parameters.depth);
    return out.payload();
}

SANE_Parameters decodeParameters(const std::vector<std::uint8_t>& payload, std::int32_t& status)
{
    WireReader in(payload);
    status = statusFromWire(in.i32());
    SANE_Parameters parameters{};
    const std::int32_t format = in.i32();
    if (format < SANE_FRAME_GRAY || format > SANE_FRAME_BLUE)
        status = SANE_STATUS_IO_ERROR;
    else
        parameters.format = static_cast<SANE_Frame>(format);
    parameters.last_frame = in.i32();
    parameters.bytes_per_line = in.i32();
    parameters.pixels_per_line = in.i32();
    parameters.lines = in.i32();
    parameters.depth = in.i32();
    return parameters;
}
SANE_Status statusFromWire(std::int32_t value)
{
    // SANE_STATUS_GOOD to SANE_STATUS_ACCESS_DENIED, and the two later ones
    // (SANE_STATUS_WARMING_UP 12, SANE_STATUS_HW_LOCKED 13).
    return value >= SANE_STATUS_GOOD && value <= 13 ? static_cast<SANE_Status>(value) : SANE_STATUS_IO_ERROR;
}
} // namespace sanewire
} // namespace platform
