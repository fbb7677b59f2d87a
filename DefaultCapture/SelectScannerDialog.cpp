#include "DefaultCapture/SelectScannerDialog.h"

#include "Platform/Host/Ui/ScannerWindows.h"

namespace wsxscanning
{
SelectScannerDialog::~SelectScannerDialog()
{
    if (m_closeWindow)
        m_closeWindow();
}

void SelectScannerDialog::setScannerList(std::vector<std::shared_ptr<WsxScannerInfo>> list)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_scannerList = std::move(list);
    m_currentSelection.reset();
}

std::vector<std::shared_ptr<WsxScannerInfo>> SelectScannerDialog::scannerList() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_scannerList;
}

void SelectScannerDialog::showDialog(ResultBlock result)
{
    std::vector<std::string> names;
    platform::ui::CloseWindow closeEarlier;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_dialogResultOK = false;
        m_resultCallback = result;
        for (const auto& entry : m_scannerList)
            names.push_back(entry->scannerName);
        closeEarlier = std::move(m_closeWindow);
    }
    if (closeEarlier)
        closeEarlier();
    // Each show reports to the block it was shown with, so no request is left
    // waiting when another replaced the stored block before the first closed.
    std::weak_ptr<SelectScannerDialog> weakSelf = weak_from_this();
    auto closeWindow = platform::ui::showScannerSelection(names, [weakSelf, result](std::optional<std::size_t> chosen) {
        auto self = weakSelf.lock();
        if (!self)
        {
            if (result)
                result(nullptr);
            return;
        }
        if (chosen)
        {
            self->selectEntry(chosen);
            self->buttonOKClick();
        }
        self->windowWillClose(result);
    });
    std::lock_guard<std::mutex> lock(m_Lock);
    m_closeWindow = std::move(closeWindow);
}

void SelectScannerDialog::selectEntry(std::optional<std::size_t> index)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_currentSelection = index;
}

void SelectScannerDialog::buttonOKClick()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_dialogResultOK = true;
}

void SelectScannerDialog::windowWillClose(const ResultBlock& result)
{
    std::shared_ptr<WsxScannerInfo> chosen;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_dialogResultOK && !m_scannerList.empty() && m_currentSelection &&
            *m_currentSelection < m_scannerList.size())
            chosen = m_scannerList[*m_currentSelection];
        m_dialogResultOK = false;
    }
    if (result)
        result(chosen);
}
} // namespace wsxscanning
