// Scanner settings as numbered tags, mapped to the current scanner's
// selected functional unit.
//
// Tags: 5940 colour format, 1294 page size, 1300 scan type, 282 and 283
// resolution (read back as 282), 1281 contrast (fixed 0), 1282 brightness
// (fixed -3), 275 scan orientation, 276 data orientation (fixed 0). Any
// other number fails with -6. One converter serves one getTag or setTag call.
#pragma once

#include "WsxService/Scan/Tag.h"
#include "DefaultCapture/Scanner.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace wsxscanning
{
class TagConverter
{
public:
    /// The getter and setter of one tag number.
    struct Handler
    {
        std::shared_ptr<Tag> (TagConverter::*getter)();
        void (TagConverter::*setter)(const std::shared_ptr<Tag>&);
    };

    explicit TagConverter(std::shared_ptr<Scanner> scanner);

    /// The tag's current value and choices; throws ScanException -6 for an
    /// unknown number.
    std::shared_ptr<Tag> getTag(int number);
    /// Applies the tag's value; throws ScanException -6 for an unknown
    /// number. A scan-type change waits (at most 30 s) for the scanner to
    /// confirm the switch, throws -1 when it does not, the converted error
    /// when it refuses, and then applies colour format, page size and
    /// resolution again.
    void setTag(const std::shared_ptr<Tag>& tag);

    /// Handlers by tag number (283 and 282 share one).
    static const std::map<int, std::shared_ptr<Handler>>& tagHandlers();

    /// Unit type -> scan type: 0 -> 2, 1 -> 1, 3 -> 3.
    static const std::map<int, int>& PaperSource2ScanType();
    /// Pixel data type -> colour format: 0 -> 1, 1 -> 3, 2 -> 4.
    static const std::map<int, int>& DataType2ColorFormat();
    /// EXIF orientation code -> scan orientation.
    static const std::map<int, int>& ICEXIFOrientationType2Orientation();
    /// Paper-size code -> paper-size name (72 entries).
    static const std::map<int, std::string>& psps();

private:
    std::shared_ptr<Tag> getColorFormatTag();
    void setColorFormatTag(const std::shared_ptr<Tag>& tag);
    std::shared_ptr<Tag> getPageSizeTag();
    void setPageSizeTag(const std::shared_ptr<Tag>& tag);
    std::shared_ptr<Tag> getScanTypeTag();
    void setScanTypeTag(const std::shared_ptr<Tag>& tag);
    std::shared_ptr<Tag> getResolutionTag();
    void setResolutionTag(const std::shared_ptr<Tag>& tag);
    std::shared_ptr<Tag> getContrastTag();
    void setContrastTag(const std::shared_ptr<Tag>& tag);
    std::shared_ptr<Tag> getBrightnessTag();
    void setBrightnessTag(const std::shared_ptr<Tag>& tag);
    std::shared_ptr<Tag> getScanOrientationTag();
    void setScanOrientationTag(const std::shared_ptr<Tag>& tag);
    std::shared_ptr<Tag> getDataOrientationTag();
    void setDataOrientationTag(const std::shared_ptr<Tag>& tag);

    std::shared_ptr<Scanner> m_Scanner;
};

/// Hands the value of `key` to `found`; false when the key is absent.
bool key2value(const std::map<int, int>& table, int key, const std::function<void(int)>& found);
/// Hands the first key (ascending) whose value is `value` to `found`; false when none is.
bool value2key(const std::map<int, int>& table, int value, const std::function<void(int)>& found);
} // namespace wsxscanning
