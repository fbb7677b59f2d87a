#include "WsxImaging/Filters/FilterCatalog.h"

#include "WsxImaging/Filters/AutoCropImageFilter.h"
#include "WsxImaging/Filters/AutoRotationImageFilter.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/BlankPageImageFilter.h"
#include "WsxImaging/Filters/ColorTransformationImageFilter.h"
#include "WsxImaging/Filters/CropImageFilter.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/Filters/DespeckleImageFilter.h"
#include "WsxImaging/Filters/LineRemovalImageFilter.h"
#include "WsxImaging/Filters/OverscanRemovalImageFilter.h"
#include "WsxImaging/Filters/TransformationImageFilter.h"

namespace wsximaging
{
namespace
{
template <typename Filter>
FilterFactory factoryFor(const std::string& name)
{
    return [name](const std::map<std::string, std::string>& settings) -> std::shared_ptr<WsxImageFilter> {
        return std::make_shared<Filter>(name, settings);
    };
}
} // namespace

const std::map<std::string, FilterFactory>& builtFilterFactories()
{
    static const std::map<std::string, FilterFactory> factories = {
        {"autocrop", factoryFor<AutoCropImageFilter>("autocrop")},
        {"autorotation", factoryFor<AutoRotationImageFilter>("autorotation")},
        {"barcodes", factoryFor<BarcodeDetectionImageFilter>("barcodes")},
        {"blank", factoryFor<BlankPageImageFilter>("blank")},
        {"colortransformation", factoryFor<ColorTransformationImageFilter>("colortransformation")},
        {"crop", factoryFor<CropImageFilter>("crop")},
        // Built with its name alone: a request's settings never reach it.
        {"deskew",
         [](const std::map<std::string, std::string>&) -> std::shared_ptr<WsxImageFilter> {
             return std::make_shared<DeskewImageFilter>("deskew");
         }},
        {"despeckle", factoryFor<DespeckleImageFilter>("despeckle")},
        {"lineremoval", factoryFor<LineRemovalImageFilter>("lineremoval")},
        {"overscanremoval", factoryFor<OverscanRemovalImageFilter>("overscanremoval")},
        {"transformation", factoryFor<TransformationImageFilter>("transformation")},
    };
    return factories;
}
} // namespace wsximaging
