#include "DefaultCapture/TagConverter.h"

#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "WsxService/Scan/ScanException.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace wsxscanning
{
namespace
{
constexpr auto kUnitSwitchWait = std::chrono::seconds(30);

constexpr int kColorFormat = 5940;
constexpr int kPageSize = 1294;
constexpr int kScanType = 1300;
constexpr int kResolution = 282;
constexpr int kYResolution = 283;
constexpr int kContrast = 1281;
constexpr int kBrightness = 1282;
constexpr int kScanOrientation = 275;
constexpr int kDataOrientation = 276;

constexpr int kScanTypeFeederDuplex = 4;
constexpr int kScanTypeFeeder = 3;
constexpr int kScanTypeAutomatic = 0;

TagValue valueOf(const std::shared_ptr<Tag>& tag)
{
    return tag && tag->m_TagValue ? *tag->m_TagValue : TagValue();
}

std::shared_ptr<Tag> integerTag(int number, std::int32_t value, const std::vector<std::int32_t>& choices)
{
    auto tag = std::make_shared<Tag>(number, TagType::Integer);
    tag->setTagChoices(std::make_shared<TagChoices>(choices));
    tag->setTagValue(std::make_shared<TagValue>(value));
    return tag;
}

// The state of one unit switch, shared with its completion so that a report
// arriving after the wait gave up finds it still there.
struct UnitSwitch
{
    std::mutex lock;
    std::condition_variable switched; // the converter's m_UnitSwitched
    bool done = false;
    std::optional<PlatformError> lastError; // the converter's m_LastError

    void complete(const PlatformError* error)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (error)
            lastError = *error;
        done = true;
        switched.notify_all();
    }

    bool wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kUnitSwitchWait;
        if (platform::MainLoop::isMainThread())
        {
            // The switch is reported on this very loop: keep it turning.
            for (;;)
            {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (done)
                        return true;
                }
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
                platform::MainLoop::runFor(0.02);
            }
        }
        std::unique_lock<std::mutex> guard(lock);
        return switched.wait_until(guard, deadline, [this] { return done; });
    }
};
} // namespace

bool key2value(const std::map<int, int>& table, int key, const std::function<void(int)>& found)
{
    auto entry = table.find(key);
    if (entry == table.end())
        return false;
    found(entry->second);
    return true;
}

bool value2key(const std::map<int, int>& table, int value, const std::function<void(int)>& found)
{
    for (const auto& entry : table)
        if (entry.second == value)
        {
            found(entry.first);
            return true;
        }
    return false;
}

const std::map<int, int>& TagConverter::PaperSource2ScanType()
{
    static const std::map<int, int> table{{0, 2}, {1, 1}, {3, 3}};
    return table;
}

const std::map<int, int>& TagConverter::DataType2ColorFormat()
{
    static const std::map<int, int> table{{0, 1}, {1, 3}, {2, 4}};
    return table;
}

const std::map<int, int>& TagConverter::ICEXIFOrientationType2Orientation()
{
    static const std::map<int, int> table{{1, 1}, {8, 2}, {3, 3}, {6, 4}, {2, 5}, {5, 6}, {4, 7}, {7, 8}};
    return table;
}

const std::map<int, std::string>& TagConverter::psps()
{
    static const std::map<int, std::string> table = [] {
        static const char* const names[] = {"Default",
                                            "A4",
                                            "B5",
                                            "US Letter",
                                            "US Legal",
                                            "A5",
                                            "B4",
                                            "B6",
                                            "US Ledger",
                                            "US Executive",
                                            "A3",
                                            "B3",
                                            "A6",
                                            "C4",
                                            "C5",
                                            "C6",
                                            "4A0",
                                            "2A0",
                                            "A0",
                                            "A1",
                                            "A2",
                                            "A7",
                                            "A8",
                                            "A9",
                                            "10",
                                            "ISO B0",
                                            "ISO B1",
                                            "ISO B2",
                                            "ISO B5",
                                            "ISO B7",
                                            "ISO B8",
                                            "ISO B9",
                                            "ISO B10",
                                            "JIS B0",
                                            "JIS B1",
                                            "JIS B2",
                                            "JIS B3",
                                            "JIS B4",
                                            "JIS B6",
                                            "JIS B7",
                                            "JIS B8",
                                            "JIS B9",
                                            "JIS B10",
                                            "C0",
                                            "C1",
                                            "C2",
                                            "C3",
                                            "C7",
                                            "C8",
                                            "C9",
                                            "C10",
                                            "US Statement",
                                            "Business Card",
                                            "E",
                                            "3R",
                                            "4R",
                                            "5R",
                                            "6R",
                                            "8R",
                                            "S 8R",
                                            "10R",
                                            "S 10R",
                                            "11R",
                                            "12R",
                                            "S 12R",
                                            "110",
                                            "APSH",
                                            "APSC",
                                            "APSP",
                                            "135",
                                            "MF",
                                            "LF"};
        // Codes 0 to 7, 9 to 53 and 60 to 78 carry the names in order; 8 and
        // 54 to 59 have none.
        std::map<int, std::string> codes;
        int code = 0;
        for (const char* name : names)
        {
            if (code == 8)
                code = 9;
            if (code == 54)
                code = 60;
            codes.emplace(code++, name);
        }
        return codes;
    }();
    return table;
}

const std::map<int, std::shared_ptr<TagConverter::Handler>>& TagConverter::tagHandlers()
{
    static const std::map<int, std::shared_ptr<Handler>> handlers = [] {
        auto resolution =
            std::make_shared<Handler>(Handler{&TagConverter::getResolutionTag, &TagConverter::setResolutionTag});
        return std::map<int, std::shared_ptr<Handler>>{
            {kColorFormat,
             std::make_shared<Handler>(Handler{&TagConverter::getColorFormatTag, &TagConverter::setColorFormatTag})},
            {kPageSize,
             std::make_shared<Handler>(Handler{&TagConverter::getPageSizeTag, &TagConverter::setPageSizeTag})},
            {kScanType,
             std::make_shared<Handler>(Handler{&TagConverter::getScanTypeTag, &TagConverter::setScanTypeTag})},
            {kYResolution, resolution},
            {kResolution, resolution},
            {kContrast,
             std::make_shared<Handler>(Handler{&TagConverter::getContrastTag, &TagConverter::setContrastTag})},
            {kBrightness,
             std::make_shared<Handler>(Handler{&TagConverter::getBrightnessTag, &TagConverter::setBrightnessTag})},
            {kScanOrientation, std::make_shared<Handler>(Handler{&TagConverter::getScanOrientationTag,
                                                                 &TagConverter::setScanOrientationTag})},
            {kDataOrientation, std::make_shared<Handler>(Handler{&TagConverter::getDataOrientationTag,
                                                                 &TagConverter::setDataOrientationTag})},
        };
    }();
    return handlers;
}

TagConverter::TagConverter(std::shared_ptr<Scanner> scanner) : m_Scanner(std::move(scanner))
{
    if (!m_Scanner)
        throw ScanException(WsxException::DriverNotLoaded);
}

std::shared_ptr<Tag> TagConverter::getTag(int number)
{
    logMessage("DefaultCapture::getTag(" + std::to_string(number) + ")");
    const auto& handlers = tagHandlers();
    auto handler = handlers.find(number);
    if (handler == handlers.end())
        throw ScanException(WsxException::TagNotFound);
    try
    {
        return (this->*(handler->second->getter))();
    }
    catch (const platform::DeviceError& e)
    {
        ErrorConverter::throwScanException(&e.error());
        throw;
    }
}

void TagConverter::setTag(const std::shared_ptr<Tag>& tag)
{
    if (!tag)
        throw ScanException(WsxException::TagNotFound);
    logMessage("DefaultCapture::setTag(" + std::to_string(tag->m_Number) + ")");
    const auto& handlers = tagHandlers();
    auto handler = handlers.find(tag->m_Number);
    if (handler == handlers.end())
        throw ScanException(WsxException::TagNotFound);
    try
    {
        (this->*(handler->second->setter))(tag);
    }
    catch (const platform::DeviceError& e)
    {
        // The scanner did not take the setting: say so, with the reason.
        ErrorConverter::throwScanException(&e.error());
        throw;
    }
}

// --- 5940 colour format ---

std::shared_ptr<Tag> TagConverter::getColorFormatTag()
{
    auto tag = std::make_shared<Tag>(kColorFormat, TagType::Integer);
    std::vector<std::int32_t> choices;
    if (auto types = m_Scanner->getSupportedDataTypes())
    {
        for (int type : *types)
            key2value(DataType2ColorFormat(), type, [&](int format) { choices.push_back(format); });
    }
    else
    {
        choices = {1, 3, 4};
    }
    tag->setTagChoices(std::make_shared<TagChoices>(choices));
    int format = 4;
    if (!key2value(DataType2ColorFormat(), m_Scanner->getDataType(), [&](int f) { format = f; }))
        m_Scanner->setDataType(2); // an unknown type is read, and set, as colour
    tag->setTagValue(std::make_shared<TagValue>(format));
    return tag;
}

void TagConverter::setColorFormatTag(const std::shared_ptr<Tag>& tag)
{
    switch (valueOf(tag).m_Value)
    {
    case 1:
        m_Scanner->setDataType(0);
        m_Scanner->setBitDepth(1);
        break;
    case 2:
    case 3:
        m_Scanner->setDataType(1);
        m_Scanner->setBitDepth(8);
        break;
    default:
        m_Scanner->setDataType(2);
        m_Scanner->setBitDepth(8);
        break;
    }
}

// --- 1294 page size ---

std::shared_ptr<Tag> TagConverter::getPageSizeTag()
{
    auto tag = std::make_shared<Tag>(kPageSize, TagType::String);
    const auto& names = psps();
    std::vector<int> codes = m_Scanner->getSupportedPaperSizes();
    std::sort(codes.begin(), codes.end());
    std::vector<std::string> choices;
    for (int code : codes)
    {
        auto name = names.find(code);
        if (name != names.end())
            choices.push_back(name->second);
    }
    tag->setTagChoices(std::make_shared<TagChoices>(choices));
    auto name = names.find(m_Scanner->getPaperSize());
    if (name != names.end())
        tag->setTagValue(std::make_shared<TagValue>(name->second));
    return tag;
}

void TagConverter::setPageSizeTag(const std::shared_ptr<Tag>& tag)
{
    const std::string text = valueOf(tag).m_Text;
    for (const auto& entry : psps())
        if (entry.second == text)
        {
            m_Scanner->setPaperSize(entry.first);
            return;
        }
}

// --- 1300 scan type ---

std::shared_ptr<Tag> TagConverter::getScanTypeTag()
{
    auto tag = std::make_shared<Tag>(kScanType, TagType::Integer);
    std::vector<std::int32_t> choices;
    for (int unitType : m_Scanner->getSupportedPaperSources())
        key2value(PaperSource2ScanType(), unitType, [&](int scanType) { choices.push_back(scanType); });
    if (m_Scanner->isDuplexSupported())
        choices.push_back(kScanTypeFeederDuplex);
    tag->setTagChoices(std::make_shared<TagChoices>(choices));
    key2value(PaperSource2ScanType(), m_Scanner->getPaperSource(), [&](int scanType) {
        if (scanType == kScanTypeFeeder && m_Scanner->getDuplexEnabled())
            scanType = kScanTypeFeederDuplex;
        tag->setTagValue(std::make_shared<TagValue>(scanType));
    });
    return tag;
}

void TagConverter::setScanTypeTag(const std::shared_ptr<Tag>& tag)
{
    auto current = getScanTypeTag();
    auto colorFormat = getColorFormatTag();
    auto pageSize = getPageSizeTag();
    auto resolution = getResolutionTag();

    int value = valueOf(tag).m_Value;
    const auto& choices = current->m_TagChoices->m_IntegerList;
    if (value == kScanTypeAutomatic && std::find(choices.begin(), choices.end(), kScanTypeFeeder) != choices.end())
        value = kScanTypeFeeder;

    // A scan type whose unit the scanner lacks is refused with a text the
    // client gets to see (a platform error's own code would reach it without
    // any text).
    const bool stands = value == kScanTypeFeederDuplex || value2key(PaperSource2ScanType(), value, [](int) {});
    if (stands && std::find(choices.begin(), choices.end(), value) == choices.end())
        throw ScanException(WsxException::TagValueNotSupported,
                            "The scanner has no " + std::string(value == kScanTypeFeederDuplex
                                                                    ? "duplex document feeder"
                                                                : value == kScanTypeFeeder ? "document feeder"
                                                                : value == 1               ? "transparency unit"
                                                                                           : "flatbed"));

    auto unitSwitch = std::make_shared<UnitSwitch>();
    std::weak_ptr<Scanner> scanner = m_Scanner;
    if (value == kScanTypeFeederDuplex)
    {
        m_Scanner->setPaperSource(Scanner::kDocumentFeeder, [unitSwitch, scanner](const PlatformError* error) {
            if (!error)
                if (auto s = scanner.lock())
                    s->setDuplexEnabled(true);
            unitSwitch->complete(error);
        });
    }
    else
    {
        int unitType = -1;
        if (!value2key(PaperSource2ScanType(), value, [&](int key) { unitType = key; }))
            return; // no unit stands for this scan type
        m_Scanner->setPaperSource(unitType, [unitSwitch, scanner, unitType](const PlatformError* error) {
            if (!error && unitType == Scanner::kDocumentFeeder)
                if (auto s = scanner.lock())
                    s->setDuplexEnabled(false);
            unitSwitch->complete(error);
        });
    }

    if (!unitSwitch->wait())
        throw ScanException(WsxException::UnknownError);
    std::optional<PlatformError> error;
    {
        std::lock_guard<std::mutex> guard(unitSwitch->lock);
        error = unitSwitch->lastError;
    }
    if (error)
        ErrorConverter::throwScanException(&*error);

    setColorFormatTag(colorFormat);
    setPageSizeTag(pageSize);
    setResolutionTag(resolution);
}

// --- 282 and 283 resolution ---

std::shared_ptr<Tag> TagConverter::getResolutionTag()
{
    auto tag = std::make_shared<Tag>(kResolution, TagType::Rational);
    std::vector<std::int32_t> values;
    for (int dpi : m_Scanner->getSupportedResolutions())
        values.push_back(dpi);
    std::sort(values.begin(), values.end());
    tag->setTagChoices(std::make_shared<TagChoices>(values, std::vector<std::int32_t>(values.size(), 1)));
    tag->setTagValue(std::make_shared<TagValue>(m_Scanner->getResolution(), 1, std::string()));
    return tag;
}

void TagConverter::setResolutionTag(const std::shared_ptr<Tag>& tag)
{
    m_Scanner->setResolution(valueOf(tag).m_Value);
}

// --- fixed tags ---

std::shared_ptr<Tag> TagConverter::getContrastTag()
{
    return integerTag(kContrast, 0, {0});
}

void TagConverter::setContrastTag(const std::shared_ptr<Tag>&) {}

std::shared_ptr<Tag> TagConverter::getBrightnessTag()
{
    return integerTag(kBrightness, -3, {-3});
}

void TagConverter::setBrightnessTag(const std::shared_ptr<Tag>&) {}

std::shared_ptr<Tag> TagConverter::getDataOrientationTag()
{
    return integerTag(kDataOrientation, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8});
}

void TagConverter::setDataOrientationTag(const std::shared_ptr<Tag>&) {}

// --- 275 scan orientation ---

std::shared_ptr<Tag> TagConverter::getScanOrientationTag()
{
    auto tag = std::make_shared<Tag>(kScanOrientation, TagType::Integer);
    std::vector<std::int32_t> choices;
    for (const auto& entry : ICEXIFOrientationType2Orientation())
        choices.push_back(entry.second);
    tag->setTagChoices(std::make_shared<TagChoices>(choices));
    key2value(ICEXIFOrientationType2Orientation(), m_Scanner->getPageOrientation(),
              [&](int orientation) { tag->setTagValue(std::make_shared<TagValue>(orientation)); });
    return tag;
}

void TagConverter::setScanOrientationTag(const std::shared_ptr<Tag>& tag)
{
    value2key(ICEXIFOrientationType2Orientation(), valueOf(tag).m_Value,
              [&](int code) { m_Scanner->setPageOrientation(code); });
}
} // namespace wsxscanning
