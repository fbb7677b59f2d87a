#include "WsxImaging/Filters/Distance.h"

#include <boost/math/special_functions/round.hpp>

#include <stdexcept>

namespace wsximaging
{
double Distance::getConversionFactor(int dpi, DistanceUnit target) const
{
    double factor;
    if (m_Unit == Inches)
        factor = 1.0;
    else if (m_Unit == Pixels)
        factor = 1.0 / dpi;
    else
        throw std::invalid_argument("Unknown distance unit");
    if (target == Inches)
        return factor;
    if (target == Pixels)
        return factor * dpi;
    throw std::invalid_argument("Unknown distance unit");
}

int Distance::toPixels(int dpi) const
{
    const double factor = getConversionFactor(dpi, Pixels);
    return boost::math::iround(factor * boost::get<double>(m_Value));
}
} // namespace wsximaging
