// Straightens a skewed page ("deskew"): the raster engine measures the skew
// of the page's text; a bitonal page comes back straightened by the engine,
// any other page turned by the measured angle on a canvas that holds the
// whole turned page. A skew below a quarter of a degree leaves the page as
// it is.
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
/// A colour as three integers.
struct Color
{
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const Color& other) const { return red == other.red && green == other.green && blue == other.blue; }
};

class DeskewImageFilter : public WsxImageFilter
{
public:
    explicit DeskewImageFilter(const std::string& name);
    /// Reads "FillColor": exactly three integers (default 0,0,0), else
    /// WsxException -31 "FillColor" (-37 when a piece is not an integer).
    DeskewImageFilter(const std::string& name, const Settings& settings);

    /// Always false: whether there is a skew is known only after measuring.
    bool emptySettings() const override;
    /// The input itself when no skew of at least 0.25 degree was measured;
    /// otherwise a new straightened image. Writes no results. Throws
    /// std::bad_cast for an image that is not bitmap-backed and WsxException
    /// -31 when the turned page would exceed 32767 pixels a side or 2^28
    /// pixels.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    Settings getDefaultSettings() override;

    /// Colour of the corners that straightening uncovers on a bitonal page:
    /// 0,0,0 black, any other colour white.
    const Color& getFillColor() const { return m_FillColor; }
    void setFillColor(const Color& color) { m_FillColor = color; }

    const std::string m_FillColorKey = "FillColor";

private:
    void initSettings(const Settings& settings);

    Color m_FillColor;
};
} // namespace wsximaging
