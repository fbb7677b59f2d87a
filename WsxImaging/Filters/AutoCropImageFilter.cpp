#include "WsxImaging/Filters/AutoCropImageFilter.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/Filters/CropImageFilter.h"
#include "WsxImaging/Filters/Distance.h"
#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraCropImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"

#include <cmath>
#include <vector>

namespace wsximaging
{
namespace
{
const char* const kMarginKeys[] = {"BottomMargin", "LeftMargin", "RightMargin", "TopMargin"};

/// "{"BottomMargin":b,"LeftMargin":l,"RightMargin":r,"TopMargin":t}" of the
/// entries present, in key order; "{}" when there are none.
std::string createResultString(const kelvara::Results& margins)
{
    std::string text = "{";
    for (const auto& [key, value] : margins)
    {
        if (text.size() > 1)
            text += ",";
        text += "\"" + key + "\":" + value;
    }
    return text + "}";
}

/// Left, top, right and bottom of the page of `width` x `height` without
/// the measured margins.
std::vector<int> createCropRectangle(int width, int height, const kelvara::Results& margins)
{
    return {std::stoi(margins.at("LeftMargin")), std::stoi(margins.at("TopMargin")),
            width - std::stoi(margins.at("RightMargin")), height - std::stoi(margins.at("BottomMargin"))};
}

class AutoCropImageFilterInternal
{
public:
    explicit AutoCropImageFilterInternal(const AutoCropImageFilter& filter) : m_Filter(filter) {}

    /// Runs the engine's crop on the bitonal copy; the margins go to `margins`.
    std::shared_ptr<KelvaraImage> binaryAutoCrop(const std::shared_ptr<KelvaraImage>& page, int engineMode,
                                                 kelvara::Results& margins) const
    {
        KelvaraCropImageFilter record;
        record.mode = engineMode;
        record.verticalAlignment = m_Filter.getVertAlign();
        record.horizontalAlignment = m_Filter.getHorzAlign();
        if (engineMode == CropToFixedSize)
        {
            record.width = pixels(m_Filter.getWidth(), page->GetXResolution(), m_Filter.m_WidthKey);
            record.height = pixels(m_Filter.getHeight(), page->GetYResolution(), m_Filter.m_HeightKey);
        }
        return record.run(page, margins);
    }

private:
    /// A fixed-size length in pixels; beyond an image's largest side it is
    /// refused with the setting's name.
    int pixels(double length, int dpi, const std::string& key) const
    {
        const double factor = m_Filter.getUnits() == Inches ? double(dpi) : 1.0;
        if (!(length * factor < 32767.5))
            throw WsxException(WsxException::InvalidArgument, key);
        const int result = Distance(length, DistanceUnit(m_Filter.getUnits())).toPixels(dpi);
        if (result < 1)
            throw WsxException(WsxException::InvalidArgument, key);
        return result;
    }

    const AutoCropImageFilter& m_Filter;
};
} // namespace

AutoCropImageFilter::AutoCropImageFilter(const std::string& name) : WsxImageFilter(name) {}

AutoCropImageFilter::AutoCropImageFilter(const std::string& name, const Settings& settings) : WsxImageFilter(name)
{
    initSettings(settings);
}

void AutoCropImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    const auto zeroToTwo = [](const int& v) { return v >= 0 && v <= 2; };
    m_Mode = accessor.getValue(m_ModeKey, 0, zeroToTwo);
    m_VertAlign = accessor.getValue(m_VertAlignKey, 0, zeroToTwo);
    m_HorzAlign = accessor.getValue(m_HorzAlignKey, 0, zeroToTwo);
    // Read after "Mode": a fixed size must be a real size.
    const int mode = m_Mode;
    const auto size = [mode](const double& v) { return mode != CropToFixedSize || v > 0; };
    m_Width = accessor.getValue(m_WidthKey, 0.0, size);
    m_Height = accessor.getValue(m_HeightKey, 0.0, size);
    m_Units = accessor.getValue(m_UnitsKey, 0, [](const int& v) { return v == 0 || v == 1; });
}

bool AutoCropImageFilter::emptySettings() const
{
    return false;
}

std::shared_ptr<WsxImage> AutoCropImageFilter::run(std::shared_ptr<WsxImage> image, Results& results)
{
    ImageConverter::getCGImage(image); // std::bad_cast for an image without a bitmap
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const bool bitonal = info->colorFormat && info->colorFormat->isBitonal();
    const std::shared_ptr<KelvaraImage> page = KelvaraImageConverter::ConvertFromWsxImage(image);
    const int engineMode = bitonal ? m_Mode : ReportMarginsOnly;

    kelvara::Results margins;
    const std::shared_ptr<KelvaraImage> cropped =
        AutoCropImageFilterInternal(*this).binaryAutoCrop(page, engineMode, margins);
    results[m_ResultKey] = createResultString(margins);

    if (m_Mode == ReportMarginsOnly)
        return image;
    if (bitonal && cropped)
        return KelvaraImageConverter::ConvertToWsxImage(cropped);
    for (const char* key : kMarginKeys)
        if (margins.find(key) == margins.end())
            return image; // the page already has the fixed size
    const int width = page->GetWidth(), height = page->GetHeight();
    const std::vector<int> rectangle = createCropRectangle(width, height, margins);
    const int left = rectangle[0], top = rectangle[1], right = rectangle[2], bottom = rectangle[3];
    if (left >= right || top >= bottom)
        return image; // a white page has no content to crop to
    if (left == 0 && top == 0 && right == width && bottom == height)
        return image;
    CropImageFilter crop("crop", {{"rectangle", ValueAccessor::vector2string(rectangle, ",")}});
    Results cropResults;
    return crop.run(image, cropResults);
}

WsxImageFilter::Settings AutoCropImageFilter::getDefaultSettings()
{
    return {{m_ModeKey, "0"},  {m_VertAlignKey, "0"}, {m_HorzAlignKey, "0"},
            {m_WidthKey, "0"}, {m_HeightKey, "0"},    {m_UnitsKey, "0"}};
}
} // namespace wsximaging
