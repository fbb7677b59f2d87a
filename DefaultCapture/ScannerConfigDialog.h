// The scanner settings dialog: four choice lists (colour format, scan mode,
// paper size, resolution) that show the loaded scanner's tags and apply a
// choice at once.
//
// The lists are filled on the thread that opens the dialog. Changes are
// applied one at a time, in order, on the dialog's own background thread: a
// scan-mode change waits for the scanner's report on the main loop and must
// not hold that loop up, and a change that fails is logged instead of ending
// the program. After every change the lists are read again and the window
// shows what the scanner took. The window closes when the dialog goes.
#pragma once

#include "DefaultCapture/CaptureInterface.h"
#include "Platform/Host/App/SerialWorker.h"
#include "Platform/Host/Ui/ScannerWindows.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wsxscanning
{
/// One entry of a settings list: a tag value and the text shown for it.
struct TagInfo
{
    std::shared_ptr<TagValue> m_TagValue;
    std::string m_Description;

    /// The text the lists show.
    const std::string& description() const { return m_Description; }
    const std::shared_ptr<TagValue>& getTagValue() const { return m_TagValue; }
};

class ScannerConfigDialog : public std::enable_shared_from_this<ScannerConfigDialog>
{
public:
    using CloseBlock = std::function<void()>;
    enum ListIndex : std::size_t
    {
        ColorFormatList = 0,
        ScanModeList = 1,
        PaperSizeList = 2,
        ResolutionList = 3
    };

    ScannerConfigDialog();
    /// Waits (briefly) for changes still being applied.
    ~ScannerConfigDialog();
    ScannerConfigDialog(const ScannerConfigDialog&) = delete;
    ScannerConfigDialog& operator=(const ScannerConfigDialog&) = delete;

    /// Fills the lists through `capture` (not owned; it outlives the dialog)
    /// and shows the window; `closed` runs on the main loop when it closes.
    void showDialog(CaptureInterface* capture, CloseBlock closed);

    /// The entries of a list.
    std::vector<std::shared_ptr<TagInfo>> entries(ListIndex list) const;

    /// The user picked entry `index` of `list`: it becomes current and is
    /// applied; an index outside the list applies nothing.
    void entryChosen(ListIndex list, std::size_t index);

    /// Closes the window when it is still open and lets go of the capture
    /// interface: waits for the change being applied and applies nothing
    /// afterwards. The capture object calls it before it goes away.
    void close();

    /// Display name of a colour format or scan mode value.
    static std::string colorFormatName(int value);
    static std::string scanModeName(int value);

private:
    struct Setting
    {
        std::vector<std::shared_ptr<TagInfo>> list;
        std::shared_ptr<TagInfo> current;
    };

    void fillLists();
    /// The lists as the window shows them.
    std::vector<platform::ui::SettingsList> shownLists() const;
    void fillList(ListIndex list);
    void apply(ListIndex list, std::shared_ptr<TagValue> value);

    CaptureInterface* m_CaptureInterface = nullptr;
    CloseBlock m_ResultCallback;
    mutable std::mutex m_Lock;
    Setting m_Settings[4]; // colour format, scan mode, paper size, resolution
    platform::SerialWorker m_ApplyWorker;
    platform::ui::CloseWindow m_CloseWindow;
    std::function<void(const std::vector<platform::ui::SettingsList>&)> m_ShowLists;
};
} // namespace wsxscanning
