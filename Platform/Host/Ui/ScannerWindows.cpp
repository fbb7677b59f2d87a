#include "Platform/Host/Ui/ScannerWindows.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"

namespace platform
{
namespace ui
{
void showScannerSelection(const std::vector<std::string>& names,
                          std::function<void(std::optional<std::size_t>)> closed)
{
    Tracer::getInstance().traceEvent(Tracer::warning, "Scanner selection: no window can be shown");
    MainLoop::postToMain([closed = std::move(closed)]() {
        if (closed)
            closed(std::nullopt);
    });
}

void showScannerSettings(const std::vector<SettingsList>& lists,
                         std::function<void(std::size_t, std::size_t)> changed, std::function<void()> closed)
{
    Tracer::getInstance().traceEvent(Tracer::warning, "Scanner settings: no window can be shown");
    MainLoop::postToMain([closed = std::move(closed)]() {
        if (closed)
            closed();
    });
}
} // namespace ui
} // namespace platform
