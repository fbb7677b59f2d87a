// The scanner selection dialog: a list of scanners with OK and Cancel.
//
// The capture object sets the list before each show and reuses one dialog.
// The window runs on the main loop; its result block runs there when it
// closes: with the entry chosen with OK, or none. One window is open at a
// time: a new show closes the window of the earlier one, which reports none
// to its own block, and the window closes when the dialog goes away.
#pragma once

#include "Platform/Host/Ui/DesktopSession.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wsxscanning
{
struct WsxScannerInfo
{
    std::string scannerName;
};

class SelectScannerDialog : public std::enable_shared_from_this<SelectScannerDialog>
{
public:
    using ResultBlock = std::function<void(std::shared_ptr<WsxScannerInfo>)>;

    SelectScannerDialog() = default;
    /// Closes the window when it is still open.
    ~SelectScannerDialog();
    SelectScannerDialog(const SelectScannerDialog&) = delete;
    SelectScannerDialog& operator=(const SelectScannerDialog&) = delete;

    void setScannerList(std::vector<std::shared_ptr<WsxScannerInfo>> list);
    std::vector<std::shared_ptr<WsxScannerInfo>> scannerList() const;

    /// Stores `result` (replacing the earlier block) and shows the window;
    /// returns at once.
    void showDialog(ResultBlock result);

    // Window events.
    void selectEntry(std::optional<std::size_t> index);
    void buttonOKClick();
    /// Any close: calls the block with the selected entry when OK closed the
    /// window and an entry is selected, else with none.
    void windowWillClose(const ResultBlock& result);

private:
    mutable std::mutex m_Lock;
    bool m_dialogResultOK = false;
    ResultBlock m_resultCallback;
    std::vector<std::shared_ptr<WsxScannerInfo>> m_scannerList;
    std::optional<std::size_t> m_currentSelection;
    platform::ui::CloseWindow m_closeWindow; // of the window shown last
};
} // namespace wsxscanning
