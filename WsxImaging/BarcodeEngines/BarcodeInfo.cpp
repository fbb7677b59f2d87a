#include "WsxImaging/BarcodeEngines/BarcodeInfo.h"

#include <cmath>
#include <cstdio>

namespace wsximaging
{
namespace barcode
{
bool BarcodeInfo::operator==(const BarcodeInfo& other) const
{
    return type == other.type && text == other.text && posX == other.posX && posY == other.posY &&
           width == other.width && height == other.height && orientation == other.orientation;
}

std::string escapeJsonText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
            {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04X", unsigned(c));
                out += buffer;
            }
            else
                out += ch;
        }
    }
    return out;
}

std::string BarcodeInfo::toJsonString() const
{
    // Written directly, so that no decoded text can turn into a number.
    auto number = [](const std::string& key, int value, bool last) {
        return "    \"" + key + "\": " + std::to_string(value) + (last ? "\n" : ",\n");
    };
    std::string json = "{\n";
    json += number(m_TypeKey, int(type), false);
    json += "    \"" + m_TextKey + "\": \"" + escapeJsonText(text) + "\",\n";
    json += number(m_PosXKey, posX, false);
    json += number(m_PosYKey, posY, false);
    json += number(m_WidthKey, width, false);
    json += number(m_HeightKey, height, false);
    json += number(m_OrientationKey, orientation, true);
    json += "}\n";
    return json;
}

int calculateBarcodeOrientation(double angle)
{
    const double r = angle / 100.0 * 0.017453292519943295;
    if (r >= -0.10471975511965977 && r <= 0.10471975511965977)
        return 1;
    if (std::fabs(r) >= 3.036872898470133 && std::fabs(r) <= 3.246312408709453)
        return 3;
    if (r >= 1.4660765716752369 && r <= 1.6755160819145563)
        return 2;
    if (r >= -1.6755160819145563 && r <= -1.4660765716752369)
        return 4;
    return 0;
}
} // namespace barcode
} // namespace wsximaging
