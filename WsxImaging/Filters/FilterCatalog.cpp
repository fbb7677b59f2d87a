#include "FilterCatalog.h"

namespace wsximaging
{
const std::map<std::string, FilterFactory>& builtFilterFactories()
{
    static const std::map<std::string, FilterFactory> factories;
    return factories;
}
} // namespace wsximaging
