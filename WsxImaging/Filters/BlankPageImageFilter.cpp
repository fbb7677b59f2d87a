#include "WsxImaging/Filters/BlankPageImageFilter.h"

#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/ImageRuns.h"
#include "WsxImaging/vexaqa/ScanMarks.h"
#include "WsxImaging/vexaqa/VexAQA.h"

namespace wsximaging
{
namespace
{
// Fraction of the page that the coverage test would allow; the ink-structure
// test used here only hands it on.
constexpr float kBlankThreshold = 0.005f;
constexpr int kAssumedResolution = 300;
} // namespace

BlankPageImageFilter::BlankPageImageFilter(const std::string& name) : WsxImageFilter(name)
{
    initDefaultSettings();
}

BlankPageImageFilter::BlankPageImageFilter(const std::string& name, const Settings& settings) : WsxImageFilter(name)
{
    initSettings(settings);
}

void BlankPageImageFilter::initDefaultSettings()
{
    m_DirtyLevel = 1;
}

void BlankPageImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    m_DirtyLevel = accessor.getValue(m_DirtyLevelKey, 1, [](const int& v) { return v >= 0 && v <= 4; });
}

bool BlankPageImageFilter::emptySettings() const
{
    return false;
}

bool BlankPageImageFilter::detectBlank(const std::shared_ptr<WsxImage>& image) const
{
    // Throws std::bad_cast for an image without a bitmap, as every filter does.
    ImageConverter::getCGImage(image);
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const int xResolution = info->xdpi != 0 ? info->xdpi : kAssumedResolution;
    const int yResolution = info->ydpi != 0 ? info->ydpi : kAssumedResolution;
    // The scanner's streaks, the shadows along the sheet's edges, specks
    // and the marks in the corners are no writing: their ink is taken out
    // and the edges left out of the test.
    std::vector<std::vector<std::uint32_t>> rows = image->getImageAsRuns(true);
    const vexaqa::ScanMarks marks = vexaqa::FindScanMarks(rows, info->width, info->height, xResolution);
    vexaqa::RemoveColumnBands(rows, marks.streaks, info->width);
    vexaqa::RemoveLoneMarks(rows, info->width, info->height, xResolution, yResolution);
    ImageRuns runs(info->width, info->height, xResolution, yResolution, std::move(rows), {});

    const VexBlankSettingsStruct settings{0, m_DirtyLevel, kBlankThreshold};
    VexBlankResultsStruct results{};
    int32_t blank = 0;
    VexAQADetectBlank(&runs, &marks.insets, &settings, &blank, &results);
    return blank != 0;
}

std::shared_ptr<WsxImage> BlankPageImageFilter::run(std::shared_ptr<WsxImage> image, Results& results)
{
    results[m_ResultKey] = detectBlank(image) ? "True" : "False";
    return image;
}

WsxImageFilter::Settings BlankPageImageFilter::getDefaultSettings()
{
    return {{m_DirtyLevelKey, "1"}};
}
} // namespace wsximaging
