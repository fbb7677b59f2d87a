// The filters the library builds, by their lower-case names, for the image
// processor's factory table.
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"
#include "WsxImaging/ImagingApi.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace wsximaging
{
using FilterFactory = std::function<std::shared_ptr<WsxImageFilter>(const std::map<std::string, std::string>&)>;

/// One factory per filter the library has ("autorotation", "barcodes",
/// "blank", "colortransformation", "crop", "despeckle", "lineremoval",
/// "overscanremoval",
/// "transformation"): each builds its filter
/// under that very name from a settings map, and throws WsxException -37/-31
/// naming the setting when a setting is bad. Built once; safe to read from
/// any thread.
WSX_IMAGING_API const std::map<std::string, FilterFactory>& builtFilterFactories();
} // namespace wsximaging
