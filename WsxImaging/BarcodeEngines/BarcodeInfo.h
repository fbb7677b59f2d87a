// One barcode found on a page: its symbology, decoded text, rectangle in
// page pixels, confidence and orientation.
#pragma once

#include "WsxImaging/BarcodeEngines/BarcodeType.h"

#include <memory>
#include <string>
#include <vector>

namespace wsximaging
{
namespace barcode
{
class BarcodeInfo
{
public:
    BarcodeInfo() = default;
    virtual ~BarcodeInfo() = default;

    /// Equal when type, text, rectangle and orientation are equal (the
    /// confidence is not compared).
    virtual bool operator==(const BarcodeInfo& other) const;

    /// The barcode as an indented JSON object (four blanks a level, a line
    /// break after the closing brace) with the keys "Type", "Text", "PosX",
    /// "PosY", "Width", "Height", "Orientation" in this order; numbers stand
    /// unquoted, the text is escaped as a JSON string.
    std::string toJsonString() const;

    BarcodeType type = BarcodeTypeNone;
    std::string text;
    int posX = 0;
    int posY = 0;
    int width = 0;
    int height = 0;
    int confidence = 0;
    /// 1 upright, 2 turned by about +90 degrees, 3 by about 180, 4 by about
    /// -90, 0 any other angle.
    int orientation = 0;

    const std::string m_TypeKey = "Type";
    const std::string m_TextKey = "Text";
    const std::string m_PosXKey = "PosX";
    const std::string m_PosYKey = "PosY";
    const std::string m_WidthKey = "Width";
    const std::string m_HeightKey = "Height";
    const std::string m_OrientationKey = "Orientation";
};

using BarcodeInfos = std::vector<std::shared_ptr<BarcodeInfo>>;

/// `text` as the body of a JSON string: quote and backslash escaped, "/" as
/// "\/", control characters as \b, \f, \n, \r, \t or \u00XX; every other
/// byte (UTF-8 included) as it is.
std::string escapeJsonText(const std::string& text);

/// The orientation band of an angle in hundredths of a degree: within 6
/// degrees of 0 gives 1, of 180 gives 3, of +90 gives 2, of -90 gives 4,
/// anything else 0.
int calculateBarcodeOrientation(double angle);
} // namespace barcode
} // namespace wsximaging
