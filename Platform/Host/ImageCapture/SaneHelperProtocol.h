// What the agent and its SANE helper (wsx-sane) say to each other over the
// socket that is the helper's descriptor 3 (kHelperChannelFd).
//
// Every SANE call runs in a helper: discovery helpers ("wsx-sane list"),
// each kept for many passes, which answer a Devices frame at once and then
// one for each List request, until the agent closes the socket; and one for
// each open device ("wsx-sane open <name>"), which answers an Opened frame
// and then one reply frame for each request frame, in order, until the agent
// closes the socket. The one request answered by several frames is Stream:
// the helper reads the frame's data ahead, block after block into one
// buffer, and sends each block as a Data frame without waiting to be asked,
// while the agent stores the last; the socket's buffer bounds how far ahead.
// Frames and their payloads are those of InternalCommon/HelperWire.h, in the
// format kFrames. Option values travel as the backend's own bytes, SANE words
// unconverted, so the helper never interprets an option.
#pragma once

#include "InternalCommon/HelperWire.h"

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
namespace sanewire
{
using helperwire::FrameHeader;
using helperwire::kMaxListEntries;
using helperwire::ProtocolError;
using helperwire::WireReader;
using helperwire::WireWriter;

/// Largest payload either side accepts (a block of page data, a descriptor table).
constexpr std::uint32_t kMaxPayload = 16u << 20;
/// "WSXS".
constexpr helperwire::FrameFormat kFrames{0x57535853, kMaxPayload};
/// Largest block of page data in one Data frame.
constexpr std::uint32_t kReadBlock = 256u << 10;
/// Bytes of a Data frame's payload besides its page data: status, byte
/// count, connection-closed flag.
constexpr std::uint32_t kDataOverhead = 12;

enum class Kind : std::uint32_t
{
    // Requests, agent to helper.
    Descriptors = 1, // -> DescriptorTable
    GetValue = 2,    // index -> Value
    SetValue = 3,    // index, bytes -> Value (with the info bits)
    Parameters = 4,  // -> ParameterReply
    Start = 5,       // -> Status
    Stream = 6,      // largest block -> Data frames, until one whose status is not GOOD
                     // (EOF at the frame's end; CANCELLED when a request came meanwhile,
                     // which is then answered as usual)
    Cancel = 7,      // -> Status
    List = 8,        // (discovery helpers) -> Devices
    /// Between two calls: whether a network connection of the backend's was
    /// closed by its far end (the net backend's saned went away: the handle
    /// is dead) -> ConnectionState
    CheckConnection = 9,
    // Replies, helper to agent.
    Devices = 100,
    Opened = 101,
    DescriptorTable = 102,
    Value = 103,
    ParameterReply = 104,
    Status = 105,
    /// i32 status, u32 byte count, the bytes, u32 1 when a connection of
    /// the backend's was closed by its far end; GOOD with no bytes: nothing
    /// yet (sent at least twice a second while the backend has nothing).
    /// A frame's length is exactly kDataOverhead and its bytes.
    Data = 106,
    /// u32 1 when a network connection of the backend's was closed by its far end.
    ConnectionState = 107,
};

/// A device as sane_get_devices lists it.
struct DeviceRecord
{
    std::string name;
    std::string vendor;
    std::string model;
    std::string type;
};

/// An option descriptor as the backend gave it (constraint words raw).
struct OptionRecord
{
    std::int32_t index = 0;
    std::string name;
    std::int32_t type = SANE_TYPE_INT;
    std::int32_t unit = SANE_UNIT_NONE;
    std::int32_t size = 0;
    std::int32_t cap = 0;
    std::int32_t constraintType = SANE_CONSTRAINT_NONE;
    std::vector<std::string> strings;
    /// Word list, or the range's minimum, maximum and quantisation.
    std::vector<std::int32_t> words;
};

/// A Devices payload: the status, the devices, and whether the helper did
/// not ask because a network connection of its backends' was closed by its
/// far end (a host that went away: the net backend would crash on it, and
/// never connects again by itself; the agent asks a fresh helper).
std::vector<std::uint8_t> encodeDevices(std::int32_t status, const std::vector<DeviceRecord>& devices,
                                        bool connectionClosed = false);
std::vector<DeviceRecord> decodeDevices(const std::vector<std::uint8_t>& payload, std::int32_t& status,
                                        bool* connectionClosed = nullptr);

std::vector<std::uint8_t> encodeOptions(const std::vector<OptionRecord>& options);
std::vector<OptionRecord> decodeOptions(const std::vector<std::uint8_t>& payload);

std::vector<std::uint8_t> encodeParameters(std::int32_t status, const SANE_Parameters& parameters);
/// A frame format other than SANE's five makes the status SANE_STATUS_IO_ERROR.
SANE_Parameters decodeParameters(const std::vector<std::uint8_t>& payload, std::int32_t& status);

/// A status as a backend reported it through the helper. A backend whose
/// peer broke off mid-answer may report any number (the net backend reads
/// its status words off the connection): what is not a SANE status is an
/// I/O error.
SANE_Status statusFromWire(std::int32_t value);
} // namespace sanewire
} // namespace platform
