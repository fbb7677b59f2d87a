// Crops a page to its content or to a fixed size ("autocrop") and reports
// the white margins it found as "Margins".
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
enum AutoCropMode
{
    CropToContent = 0,
    CropToFixedSize = 1,
    ReportMarginsOnly = 2
};

class AutoCropImageFilter : public WsxImageFilter
{
public:
    explicit AutoCropImageFilter(const std::string& name);
    /// Reads "Mode" (0-2), "VertAlign" and "HorAlign" (0 centred, 1 top or
    /// left, 2 bottom or right), "Width" and "Height" (finite numbers, above
    /// 0 when "Mode" is 1) and "Units" (0 pixels, 1 inches); a bad value
    /// fails with WsxException -37/-31 naming the setting.
    AutoCropImageFilter(const std::string& name, const Settings& settings);

    bool emptySettings() const override;
    /// Mode 0 crops to the content, mode 1 cuts or pads a bitonal page to
    /// the fixed size placed by the alignments (any other page is cropped to
    /// its content), mode 2 leaves the page. Sets "Margins" in every mode:
    /// {"BottomMargin":b,"LeftMargin":l,"RightMargin":r,"TopMargin":t}, or
    /// {} when no margins were measured. A white page comes back unchanged.
    /// A fixed size beyond 32767 pixels fails with -31 "Width" or "Height".
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    Settings getDefaultSettings() override;

    int getMode() const { return m_Mode; }
    void setMode(int mode) { m_Mode = mode; }
    int getVertAlign() const { return m_VertAlign; }
    void setVertAlign(int align) { m_VertAlign = align; }
    int getHorzAlign() const { return m_HorzAlign; }
    void setHorzAlign(int align) { m_HorzAlign = align; }
    double getWidth() const { return m_Width; }
    void setWidth(double width) { m_Width = width; }
    double getHeight() const { return m_Height; }
    void setHeight(double height) { m_Height = height; }
    int getUnits() const { return m_Units; }
    void setUnits(int units) { m_Units = units; }

    const std::string m_ModeKey = "Mode";
    const std::string m_VertAlignKey = "VertAlign";
    const std::string m_HorzAlignKey = "HorAlign";
    const std::string m_WidthKey = "Width";
    const std::string m_HeightKey = "Height";
    const std::string m_UnitsKey = "Units";
    const std::string m_ResultKey = "Margins";

private:
    void initSettings(const Settings& settings);

    int m_Mode = 0;
    int m_VertAlign = 0;
    int m_HorzAlign = 0;
    double m_Width = 0;
    double m_Height = 0;
    int m_Units = 0;
};
} // namespace wsximaging
