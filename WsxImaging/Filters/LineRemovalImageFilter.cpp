#include "WsxImaging/Filters/LineRemovalImageFilter.h"

#include "WsxImaging/Filters/Distance.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraLineRemovalImageFilter.h"

namespace wsximaging
{
namespace
{
// Rules from half an inch on; gaps of a hundredth of an inch are bridged.
constexpr double kMinLengthInches = 0.5;
constexpr double kGapInches = 0.01;
constexpr int kDeviationTenths = 33;

KelvaraLineDirection direction(int dpi)
{
    KelvaraLineDirection d;
    d.enabled = 1;
    d.method = 1; // run-based
    d.minLength = Distance(kMinLengthInches, Inches).toPixels(dpi);
    d.gap = Distance(kGapInches, Inches).toPixels(dpi);
    d.deviation = kDeviationTenths;
    return d;
}
} // namespace

LineRemovalImageFilter::LineRemovalImageFilter(const std::string& name) : WsxImageFilter(name) {}

LineRemovalImageFilter::LineRemovalImageFilter(const std::string& name, const Settings&) : WsxImageFilter(name) {}

bool LineRemovalImageFilter::emptySettings() const
{
    return false;
}

std::shared_ptr<WsxImage> LineRemovalImageFilter::run(std::shared_ptr<WsxImage> image, Results& results)
{
    const std::shared_ptr<KelvaraImage> page = KelvaraImageConverter::ConvertFromWsxImage(image);
    KelvaraLineRemovalImageFilter lineRemoval;
    lineRemoval.m_Mode = 0;
    lineRemoval.m_Horizontal = direction(page->GetXResolution());
    lineRemoval.m_Vertical = direction(page->GetYResolution());
    lineRemoval.run(page, results);
    return KelvaraImageConverter::ConvertToWsxImage(page);
}
} // namespace wsximaging
