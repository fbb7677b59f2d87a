// A stand-in for the window helper (wsx-ui) that plays a script instead of
// showing a window, so that the agent's side of the windows can be tested
// without a display, including helpers that crash or send nonsense.
//
// The script is the environment's WSX_FAKE_UI: steps separated by ';':
//   answer <n>         sends PromptAnswered n and ends
//   select <i>         sends SelectionClosed i and ends
//   change <list> <e>  sends SettingChanged
//   closed             sends SettingsClosed and ends
//   nodisplay          sends NoDisplay and ends
//   garbage            sends bytes that are no frame
//   crash              ends by SIGABRT
//   sleep <ms>         waits
//   wait               reads frames until the agent closes the socket
// Every frame received is logged, one line each, to WSX_FAKE_UI_LOG when set:
// the kind's number, then for lists each list as its entries joined by ','
// (the current one marked '*') and the lists joined by " | ".
#include "InternalCommon/HelperWire.h"
#include "Platform/Host/Ui/WindowProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using platform::windowwire::Kind;

namespace
{
constexpr platform::helperwire::FrameChannel<Kind> kAgent(platform::kHelperChannelFd, platform::windowwire::kFrames);

bool receiveAndLog()
{
    Kind kind;
    std::vector<std::uint8_t> payload;
    if (!kAgent.receive(kind, payload))
        return false;
    std::ostringstream line;
    line << static_cast<std::uint32_t>(kind);
    if (kind == Kind::ShowSettings || kind == Kind::ShowLists)
    {
        const char* separator = " ";
        for (const auto& list : platform::windowwire::decodeLists(payload))
        {
            line << separator;
            separator = " | ";
            for (std::size_t i = 0; i < list.entries.size(); ++i)
                line << (i ? "," : "") << (list.current == i ? "*" : "") << list.entries[i];
        }
    }
    else if (kind == Kind::ShowSelection)
        for (const auto& name : platform::windowwire::decodeNames(payload))
            line << " " << name;
    else if (kind == Kind::ShowPrompt)
        line << " " << platform::windowwire::decodePrompt(payload).offerAlwaysAllow;
    if (const char* log = std::getenv("WSX_FAKE_UI_LOG"))
        std::ofstream(log, std::ios::app) << line.str() << std::endl;
    return true;
}

std::vector<std::uint8_t> numbers(std::initializer_list<std::int64_t> values)
{
    platform::windowwire::WireWriter writer;
    for (auto value : values)
        writer.i32(static_cast<std::int32_t>(value));
    return writer.payload();
}
} // namespace

int main()
{
    if (!receiveAndLog())
        return 1;
    const char* script = std::getenv("WSX_FAKE_UI");
    std::istringstream steps(script ? script : "wait");
    std::string step;
    while (std::getline(steps, step, ';'))
    {
        std::istringstream words(step);
        std::string verb;
        long a = 0, b = 0;
        words >> verb >> a >> b;
        if (verb == "answer")
            return kAgent.send(Kind::PromptAnswered, numbers({a})) ? 0 : 1;
        if (verb == "select")
            return kAgent.send(Kind::SelectionClosed, numbers({a})) ? 0 : 1;
        if (verb == "change")
            kAgent.send(Kind::SettingChanged, numbers({a, b}));
        else if (verb == "closed")
            return kAgent.send(Kind::SettingsClosed) ? 0 : 1;
        else if (verb == "nodisplay")
            return kAgent.send(Kind::NoDisplay) ? 0 : 1;
        else if (verb == "garbage")
            (void)::send(kAgent.fd(), "not a frame at all", 18, MSG_NOSIGNAL);
        else if (verb == "crash")
            std::abort();
        else if (verb == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(a));
        else if (verb == "wait")
            while (receiveAndLog())
            {
            }
    }
    return 0;
}
