#include "Platform/Host/Ui/ScannerWindows.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/Ui/WindowProcess.h"

#include <memory>
#include <utility>

namespace platform
{
namespace ui
{
namespace
{
using windowwire::Kind;

// One shown window, touched on the main loop only: its helper while it runs
// and its owner's close report, which runs once.
template <typename Closed>
struct WindowSlot
{
    std::shared_ptr<WindowProcess> process;
    Closed closed;
    bool closeAsked = false;

    template <typename... Args>
    void finish(Args&&... args)
    {
        if (auto helper = std::exchange(process, nullptr))
            helper->close();
        if (auto report = std::exchange(closed, nullptr))
            report(std::forward<Args>(args)...);
    }
};

// Closes the window as without an answer (`unanswered` are the close
// report's arguments for that).
template <typename Slot, typename... Unanswered>
CloseWindow closerOf(const std::shared_ptr<Slot>& slot, Unanswered... unanswered)
{
    return [slot, unanswered...]() {
        MainLoop::postToMain([slot, unanswered...]() {
            slot->closeAsked = true;
            if (slot->process)
                slot->finish(unanswered...);
        });
    };
}

// False (logged) when no window can be shown.
bool canShow(const char* what)
{
    if (displayIsNamed() && !desktopHasGone())
        return true;
    Tracer::getInstance().traceEvent(Tracer::warning, std::string(what) + ": no window can be shown");
    return false;
}

void logLoss(const char* what, const std::string& why)
{
    Tracer::getInstance().traceEvent(Tracer::warning,
                                     std::string(what) + " closed without an answer: the window helper " + why);
}

using SelectionSlot = WindowSlot<std::function<void(std::optional<std::size_t>)>>;
using SettingsSlot = WindowSlot<std::function<void()>>;

void openSelection(const std::vector<std::string>& names, const std::shared_ptr<SelectionSlot>& slot)
{
    if (slot->closeAsked || !canShow("Scanner selection"))
    {
        slot->finish(std::nullopt);
        return;
    }
    const std::size_t count = names.size();
    slot->process = WindowProcess::start(
        Kind::ShowSelection, windowwire::encodeNames(names),
        [slot, count](Kind kind, const std::vector<std::uint8_t>& payload) {
            if (kind != Kind::SelectionClosed)
                return;
            windowwire::WireReader reader(payload);
            const std::int32_t chosen = reader.i32();
            std::optional<std::size_t> index;
            if (chosen >= 0 && static_cast<std::size_t>(chosen) < count)
                index = static_cast<std::size_t>(chosen);
            slot->finish(index);
        },
        [slot](const std::string& why) {
            logLoss("Scanner selection", why);
            slot->process = nullptr;
            slot->finish(std::nullopt);
        });
}

void openSettings(const std::vector<SettingsList>& lists, std::function<void(std::size_t, std::size_t)> changed,
                  const std::shared_ptr<SettingsSlot>& slot)
{
    if (slot->closeAsked || !canShow("Scanner settings"))
    {
        slot->finish();
        return;
    }
    slot->process = WindowProcess::start(
        Kind::ShowSettings, windowwire::encodeLists(lists),
        [slot, changed = std::move(changed)](Kind kind, const std::vector<std::uint8_t>& payload) {
            if (kind == Kind::SettingsClosed)
            {
                slot->finish();
                return;
            }
            if (kind != Kind::SettingChanged)
                return;
            windowwire::WireReader reader(payload);
            const std::uint32_t list = reader.u32();
            const std::uint32_t entry = reader.u32();
            if (changed)
                changed(list, entry);
        },
        [slot](const std::string& why) {
            logLoss("Scanner settings", why);
            slot->process = nullptr;
            slot->finish();
        });
}
} // namespace

CloseWindow showScannerSelection(const std::vector<std::string>& names,
                                 std::function<void(std::optional<std::size_t>)> closed)
{
    auto slot = std::make_shared<SelectionSlot>();
    slot->closed = std::move(closed);
    MainLoop::postToMain([names, slot]() { openSelection(names, slot); });
    return closerOf(slot, std::optional<std::size_t>());
}

SettingsWindowControl showScannerSettings(const std::vector<SettingsList>& lists,
                                          std::function<void(std::size_t, std::size_t)> changed,
                                          std::function<void()> closed)
{
    auto slot = std::make_shared<SettingsSlot>();
    slot->closed = std::move(closed);
    MainLoop::postToMain(
        [lists, changed = std::move(changed), slot]() mutable { openSettings(lists, std::move(changed), slot); });
    SettingsWindowControl control;
    control.close = closerOf(slot);
    control.showLists = [slot](const std::vector<SettingsList>& shownLists) {
        MainLoop::postToMain([slot, payload = windowwire::encodeLists(shownLists)]() {
            if (slot->process)
                slot->process->send(Kind::ShowLists, payload);
        });
    };
    return control;
}
} // namespace ui
} // namespace platform
