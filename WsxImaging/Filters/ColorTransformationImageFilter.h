// Changes brightness and contrast and can turn a colour or grey image into a
// bitonal or an 8-bit grey one ("colortransformation").
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
class ColorTransformationImageFilter : public WsxImageFilter
{
public:
    /// Named "color transformation", every setting at its default.
    ColorTransformationImageFilter();
    explicit ColorTransformationImageFilter(const std::string& name);
    /// Reads "convertmode" (0 keep the colour model, 1 bitonal, 2 8-bit grey),
    /// "brightness" and "contrast" (0-255; 0 and 127 both mean unchanged).
    ColorTransformationImageFilter(const std::string& name, const Settings& settings);

    bool emptySettings() const override;
    /// A bitonal input comes back unchanged. Otherwise brightness and
    /// contrast apply first, then the conversion; with nothing to do the
    /// input itself comes back. New images have file type 0, compression 0
    /// and the input's resolutions.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    Settings getDefaultSettings() override;

    int getConvertMode() const { return m_ConvertMode; }
    void setConvertMode(unsigned mode) { m_ConvertMode = int(mode); }
    int getBrightness() const { return m_Brightness; }

    const std::string m_ConvertModeKey = "convertmode";
    const std::string m_BrightnessKey = "brightness";
    const std::string m_ContrastKey = "contrast";

private:
    void initDefaultSettings();
    void initSettings(const Settings& settings);

    int m_ConvertMode = 0;
    int m_Brightness = 127;
    int m_Contrast = 127;
};
} // namespace wsximaging
