// A length with a unit (pixels or inches) that filters turn into pixels at a
// page's resolution.
#pragma once

#include <boost/variant.hpp>

namespace wsximaging
{
enum DistanceUnit
{
    Pixels = 0,
    Inches = 1
};

class Distance
{
public:
    Distance(double value, DistanceUnit unit) : m_Value(value), m_Unit(unit) {}
    Distance(int value, DistanceUnit unit) : m_Value(value), m_Unit(unit) {}

    /// The length in pixels at `dpi` dots per inch, rounded half away from
    /// zero. Throws boost::bad_get for a distance that holds an integer, and
    /// Boost's rounding error for a result that is not a finite int (a pixel
    /// length at 0 dpi included).
    int toPixels(int dpi) const;
    /// The factor that turns this distance's unit into `target` at `dpi`;
    /// throws std::invalid_argument for a unit it does not know.
    double getConversionFactor(int dpi, DistanceUnit target) const;

    const boost::variant<int, double>& getValue() const { return m_Value; }

private:
    boost::variant<int, double> m_Value;
    DistanceUnit m_Unit;
};
} // namespace wsximaging
