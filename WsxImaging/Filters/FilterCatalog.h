// The filters the library builds, by lower-case filter name.
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace wsximaging
{
using FilterFactory = std::function<std::shared_ptr<WsxImageFilter>(const std::map<std::string, std::string>&)>;

// Name to factory; the factory passes the name on as the filter's name.
const std::map<std::string, FilterFactory>& builtFilterFactories();
} // namespace wsximaging
