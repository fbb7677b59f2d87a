// One window helper (wsx-ui, see WindowProtocol.h) as the agent sees it: a
// HelperProcess (started, killed and reaped as every helper is) whose
// channel the main loop watches, so that every event of the window
// arrives on the main loop and the agent never waits on the helper.
//
// A helper that ends, is killed, or sends a frame that does not parse counts
// as a window closed without an answer: its owner hears of it once through
// `ended`. Nothing the helper or its display does can reach the agent beyond
// that. Closing a window ends its helper; the helper is reaped without
// holding the main loop up.
//
// Contents: WindowProcess (start, send, close), closeEveryWindowProcess,
// helper path and resource folder settings.
#pragma once

#include "InternalCommon/HelperProcess.h"
#include "Platform/Host/Ui/WindowProtocol.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
namespace ui
{
class WindowProcess : public std::enable_shared_from_this<WindowProcess>
{
public:
    using EventHandler = std::function<void(windowwire::Kind, const std::vector<std::uint8_t>&)>;
    /// Why the helper went without being closed by its owner, for the log.
    using EndHandler = std::function<void(const std::string& why)>;

    /// Starts a helper for one window and sends it `show` (a Show frame with
    /// its payload). The helper's frames go to `event`; when it ends before
    /// its owner closes it, `ended` runs once (later on the main loop when it
    /// could not even start). Main thread only.
    static std::shared_ptr<WindowProcess> start(windowwire::Kind show, const std::vector<std::uint8_t>& payload,
                                                EventHandler event, EndHandler ended);

    /// Sends a frame to the helper; a helper that cannot take it is ended
    /// (its owner hears of it through `ended`). Main thread only.
    void send(windowwire::Kind kind, const std::vector<std::uint8_t>& payload);

    /// Closes the window (unanswered, unless its final event came already)
    /// and ends the helper; nothing is reported afterwards. Main thread only.
    void close();

    /// Where the helper lies: Contents/Helpers/wsx-ui of the bundle whose
    /// Contents/MacOS holds the running program.
    static std::string helperPath();
    /// Replaces the helper (tests); "" returns to the bundle's.
    static void setHelperPathForTesting(const std::string& path);

    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

private:
    WindowProcess(EventHandler event, EndHandler ended);
    void spawn();
    void readFrames();
    /// The helper went: reaps it and tells the owner why.
    void lose(const std::string& why);
    /// Stops watching, closes the channel, ends and reaps the process
    /// without holding the main loop up.
    void end();

    friend void closeEveryWindowProcess();
    static int onReadable(int fd, unsigned condition, void* data);

    EventHandler m_Event;
    EndHandler m_Ended;
    std::unique_ptr<HelperProcess> m_Helper; // null once ended
    unsigned m_Watch = 0;
    helperwire::FrameCollector m_Received{windowwire::kFrames};
};

/// Closes every window helper still running (the agent ends): each owner
/// hears `ended`. Main thread, also after the main loop has stopped.
void closeEveryWindowProcess();
} // namespace ui
} // namespace platform
