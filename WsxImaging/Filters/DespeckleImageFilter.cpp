#include "WsxImaging/Filters/DespeckleImageFilter.h"

#include "WsxImaging/Filters/Distance.h"
#include "WsxImaging/VexKelvara/KelvaraDespeckleImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"

namespace wsximaging
{
namespace
{
// Largest speck: a hundredth of an inch across; strokes cut by a removed
// speck's box come back within a quarter of that.
constexpr double kSpeckInches = 0.01;
constexpr double kRepairInches = 0.0025;
constexpr int kFullBox = 100;
} // namespace

DespeckleImageFilter::DespeckleImageFilter(const std::string& name) : WsxImageFilter(name) {}

DespeckleImageFilter::DespeckleImageFilter(const std::string& name, const Settings&) : WsxImageFilter(name) {}

bool DespeckleImageFilter::emptySettings() const
{
    return false;
}

std::shared_ptr<WsxImage> DespeckleImageFilter::run(std::shared_ptr<WsxImage> image, Results& results)
{
    const std::shared_ptr<KelvaraImage> page = KelvaraImageConverter::ConvertFromWsxImage(image);
    const int xDpi = page->GetXResolution(), yDpi = page->GetYResolution();
    const KelvaraDespeckleImageFilter despeckle(
        Distance(kSpeckInches, Inches).toPixels(xDpi), Distance(kSpeckInches, Inches).toPixels(yDpi),
        static_cast<std::int16_t>(Distance(kRepairInches, Inches).toPixels(yDpi)), kFullBox);
    despeckle.run(page, results);
    return KelvaraImageConverter::ConvertToWsxImage(page);
}
} // namespace wsximaging
