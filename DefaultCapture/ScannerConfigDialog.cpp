#include "DefaultCapture/ScannerConfigDialog.h"

#include "Platform/Host/Ui/ScannerWindows.h"

#include <chrono>

namespace wsxscanning
{
namespace
{
constexpr int kTagNumbers[4] = {5940, 1300, 1294, 282};
} // namespace

std::string ScannerConfigDialog::colorFormatName(int value)
{
    switch (value)
    {
    case 1:
        return "Black/White";
    case 2:
        return "4 bits Gray";
    case 3:
        return "Gray";
    case 4:
        return "Color";
    default:
        return std::to_string(value);
    }
}

std::string ScannerConfigDialog::scanModeName(int value)
{
    switch (value)
    {
    case 0:
        return "Automatic";
    case 1:
        return "Transparency Unit";
    case 2:
        return "Flatbed";
    case 3:
        return "ADF (Front Side)";
    case 4:
        return "ADF (Duplex)";
    case 5:
        return "ADF (Back Front)";
    case 6:
        return "ADF (Back Only)";
    default:
        return std::to_string(value);
    }
}

ScannerConfigDialog::ScannerConfigDialog() = default;

ScannerConfigDialog::~ScannerConfigDialog()
{
    close();
}

void ScannerConfigDialog::close()
{
    platform::ui::CloseWindow closeWindow;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_CaptureInterface = nullptr;
        closeWindow = std::move(m_CloseWindow);
    }
    if (closeWindow)
        closeWindow();
    // A scan-mode change waits up to 30 s for the scanner.
    m_ApplyWorker.finish(std::chrono::seconds(35));
}

void ScannerConfigDialog::showDialog(CaptureInterface* capture, CloseBlock closed)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_CaptureInterface = capture;
        m_ResultCallback = closed;
    }
    fillLists();

    std::weak_ptr<ScannerConfigDialog> weakSelf = weak_from_this();
    auto window = platform::ui::showScannerSettings(
        shownLists(),
        [weakSelf](std::size_t list, std::size_t entry) {
            if (auto self = weakSelf.lock())
                self->entryChosen(static_cast<ListIndex>(list), entry);
        },
        [closed]() {
            // Every close reports, also of a dialog already replaced.
            if (closed)
                closed();
        });
    std::lock_guard<std::mutex> lock(m_Lock);
    m_CloseWindow = std::move(window.close);
    m_ShowLists = std::move(window.showLists);
}

std::vector<platform::ui::SettingsList> ScannerConfigDialog::shownLists() const
{
    std::vector<platform::ui::SettingsList> lists;
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Setting& setting : m_Settings)
    {
        platform::ui::SettingsList shown;
        for (std::size_t k = 0; k < setting.list.size(); ++k)
        {
            shown.entries.push_back(setting.list[k]->description());
            if (setting.list[k] == setting.current)
                shown.current = k;
        }
        lists.push_back(std::move(shown));
    }
    return lists;
}

void ScannerConfigDialog::fillLists()
{
    for (std::size_t i = 0; i < 4; ++i)
        fillList(static_cast<ListIndex>(i));
}

void ScannerConfigDialog::fillList(ListIndex list)
{
    Setting setting;
    CaptureInterface* capture;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        capture = m_CaptureInterface;
    }
    if (!capture)
        return;
    try
    {
        auto tag = capture->getTag(kTagNumbers[list]);
        const TagChoices& choices = *tag->m_TagChoices;
        auto add = [&](std::shared_ptr<TagValue> value, const std::string& name) {
            auto info = std::make_shared<TagInfo>(TagInfo{value, name});
            setting.list.push_back(info);
            if (tag->m_TagValue && *value == *tag->m_TagValue)
                setting.current = info; // the last equal entry wins
        };
        switch (list)
        {
        case ColorFormatList:
            for (auto v : choices.m_IntegerList)
                add(std::make_shared<TagValue>(v), colorFormatName(v));
            break;
        case ScanModeList:
            for (auto v : choices.m_IntegerList)
                add(std::make_shared<TagValue>(v), scanModeName(v));
            break;
        case PaperSizeList:
            for (const auto& text : choices.m_StringList)
                add(std::make_shared<TagValue>(text), text);
            break;
        case ResolutionList:
            for (auto v : choices.m_IntegerList)
                add(std::make_shared<TagValue>(v, 1, std::string()), std::to_string(v));
            break;
        }
    }
    catch (const std::exception& e)
    {
        logMessage(std::string("Scanner settings could not be read: ") + e.what());
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Settings[list] = std::move(setting);
}

std::vector<std::shared_ptr<TagInfo>> ScannerConfigDialog::entries(ListIndex list) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Settings[list].list;
}

void ScannerConfigDialog::entryChosen(ListIndex list, std::size_t index)
{
    std::shared_ptr<TagValue> value;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        Setting& setting = m_Settings[list];
        if (index >= setting.list.size())
            return;
        setting.current = setting.list[index];
        value = setting.current->getTagValue();
    }
    apply(list, value);
}

void ScannerConfigDialog::apply(ListIndex list, std::shared_ptr<TagValue> value)
{
    static const TagType kTypes[4] = {TagType::Integer, TagType::Integer, TagType::String, TagType::Rational};
    std::weak_ptr<ScannerConfigDialog> weakSelf = weak_from_this();
    m_ApplyWorker.post([weakSelf, list, value]() {
        auto self = weakSelf.lock();
        if (!self)
            return;
        CaptureInterface* capture;
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            capture = self->m_CaptureInterface;
        }
        if (!capture)
            return;
        auto tag = std::make_shared<Tag>(kTagNumbers[list], kTypes[list]);
        tag->setTagValue(value);
        try
        {
            capture->setTag(tag);
        }
        catch (const std::exception& e)
        {
            logMessage(std::string("Scanner setting not applied: ") + e.what());
        }
        // What the scanner took may differ from what was chosen (a change
        // that failed, or choices that depend on the scan mode): show it.
        self->fillLists();
        std::function<void(const std::vector<platform::ui::SettingsList>&)> showLists;
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            showLists = self->m_ShowLists;
        }
        if (showLists)
            showLists(self->shownLists());
    });
}
} // namespace wsxscanning
