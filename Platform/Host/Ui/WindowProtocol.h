// What the agent and its window helper (wsx-ui) say to each other.
//
// Every window the agent shows (the security prompt, the scanner selection,
// the scanner settings) is shown by a helper process of its own, so that the
// toolkit's faults when the display goes away (a crash, or an exit from its
// handler of a broken connection) end only that helper. The agent starts
// "wsx-ui <resource folder>" with one end of a socket pair as its descriptor
// 3 and sends one Show frame; the helper opens the display, shows the window
// and reports what the user does, ends with the window's final event, and
// ends when the agent closes the socket (the window closes unanswered).
// Frames and their payloads are those of InternalCommon/HelperWire.h, in the
// format kFrames.
//
// Contents: Kind, kFrames, the SettingsList codec, PromptRequest, the
// encoders and decoders of each frame.
#pragma once

#include "InternalCommon/HelperWire.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform
{
namespace windowwire
{
using helperwire::ProtocolError;
using helperwire::WireReader;
using helperwire::WireWriter;

/// "WSXU"; a payload at most 1 MiB (a long scanner list).
constexpr helperwire::FrameFormat kFrames{0x57535855, 1u << 20};

enum class Kind : std::uint32_t
{
    // Agent to helper: the first frame is one of the Show kinds.
    ShowPrompt = 1,    // PromptRequest
    ShowSelection = 2, // the scanner names
    ShowSettings = 3,  // the four lists
    ShowLists = 4,     // the settings lists anew (what the scanner took)
    // Helper to agent.
    NoDisplay = 100,       // the display could not be opened; the helper ends
    PromptAnswered = 101,  // PromptChoice
    SelectionClosed = 102, // chosen index, -1 for none
    SettingChanged = 103,  // list, entry
    SettingsClosed = 104,
    DisplayLost = 105, // the display's connection broke; the helper ends
};

/// The prompt's answers on the wire.
enum class PromptChoice : std::uint32_t
{
    Allow = 1,
    Deny = 2,
    AlwaysAllow = 3,
};

struct PromptRequest
{
    std::string message;
    /// The informative text and who asks, as the prompt shows them below the message.
    std::string details;
    bool offerAlwaysAllow = false;
};

/// One choice list of the settings window.
struct ChoiceList
{
    std::vector<std::string> entries;
    std::optional<std::size_t> current;
};

std::vector<std::uint8_t> encodePrompt(const PromptRequest& request);
PromptRequest decodePrompt(const std::vector<std::uint8_t>& payload);

std::vector<std::uint8_t> encodeNames(const std::vector<std::string>& names);
std::vector<std::string> decodeNames(const std::vector<std::uint8_t>& payload);

std::vector<std::uint8_t> encodeLists(const std::vector<ChoiceList>& lists);
std::vector<ChoiceList> decodeLists(const std::vector<std::uint8_t>& payload);
} // namespace windowwire
} // namespace platform
