// The scanner settings string: the current scanner's settings as one text
// ("_StateVer=2.0+_DriverName=WsxForMac+5940=4+1294=US Letter+282=300/1+
// 282=300/1+"), built from its tags and applied back tag by tag.
#pragma once

#include "WsxService/DTO/TagResult.h"
#include "DefaultCapture/CaptureInterface.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ScannerSettingsManager
{
public:
    /// Reads the tags of the given numbers.
    using TagReader = std::function<std::vector<std::shared_ptr<wsxcommunication::TagResult>>(const std::vector<int>&)>;

    /// The longest settings text collected from chunks.
    static constexpr std::size_t kMaxSettingsLength = 64 * 1024;

    explicit ScannerSettingsManager(std::shared_ptr<wsxscanning::CaptureInterface> capture);

    /// The settings string of the tags 5940, 1294, 282 and 283 (the last is
    /// read back as 282). The first argument is not used. Errors of
    /// `readTags` pass to the caller (-7 with no scanner loaded).
    std::string getSettings(const std::string& unused, const TagReader& readTags);
    /// The same, reading the tags through the capture interface.
    std::string getSettings();

    /// Appends a chunk; throws WsxException -31 "settings" beyond
    /// kMaxSettingsLength.
    void add(const std::string& text);
    /// Appends the last chunk, then applies every "number=value" entry in
    /// order through the capture interface; "_StateVer" and "_DriverName"
    /// and pieces that are not one key and one value are skipped. The first
    /// failure (a number that does not parse, a tag the scanner refuses)
    /// stops it, with the entries before it applied.
    void complete(const std::string& text);

    /// The pieces before each delimiter (empty ones included) and the rest
    /// after the last one when it is not empty.
    static std::vector<std::string> split(const std::string& text, char delimiter);

private:
    std::shared_ptr<wsxscanning::CaptureInterface> m_Capture;
    std::string m_Settings;
    const std::string m_StateVerKey = "_StateVer";
    const std::string m_DriverNameKey = "_DriverName";
};

namespace wsxscanning
{
/// Not empty and only ASCII digits.
bool is_number(const std::string& text);
/// Rational when the text has "/", integer when it is a number, else string.
TagType getTagType(const std::string& value);
/// The value of a tag of that type. A rational needs a numerator and a
/// denominator: "300/" throws std::invalid_argument like any number that does
/// not parse.
std::shared_ptr<TagValue> createTagValue(TagType type, const std::string& value);
/// The tag of a "number=value" entry.
std::shared_ptr<Tag> createTag(const std::string& number, const std::string& value);
} // namespace wsxscanning
