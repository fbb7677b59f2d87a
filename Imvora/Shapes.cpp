/*
 *  Shapes.cpp
 *
 *  Operations of the value types in Shapes.h.
 *
 *      ELine::length(), ELine::midpoint(), outlinedPageSize()
 *      Segment::init()
 *      Line::addSegment(), isMatch(), matchDelta(), low(), high(),
 *          totalLength(), intersect()
 *      LinearSolution::solve()
 */
#include "Imvora/Shapes.h"

#include <algorithm>
#include <cmath>

namespace imvora
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kThreeQuarterPi = 2.356194490192345;
// A quarter degree in radians, that is pi / 720.
constexpr double kQuarterDegree = 0.004363323129985824;
} // namespace

double ELine::length() const
{
    // Differences are taken in double so the subtraction and the squares cannot overflow int.
    const double dx = static_cast<double>(end.x) - start.x;
    const double dy = static_cast<double>(end.y) - start.y;
    return std::sqrt(dx * dx + dy * dy);
}

EPointBase<int> ELine::midpoint() const
{
    // The sum is taken in long long to avoid overflow. The division truncates toward zero, so x
    // values -3 and 0 give -1.
    return {static_cast<int>((static_cast<long long>(start.x) + end.x) / 2),
            static_cast<int>((static_cast<long long>(start.y) + end.y) / 2)};
}

bool outlinedPageSize(const EPointBase<int>& topLeft, const EPointBase<int>& topRight,
                      const EPointBase<int>& bottomRight, const EPointBase<int>& bottomLeft, double limit,
                      double& width, double& height)
{
    // Width joins the midpoints of the left and right edges; height joins the midpoints of the top
    // and bottom edges. Corners (0,0), (100,0), (100,50), (0,50) give 100 by 50. Both outputs are
    // written even when false is returned.
    const EPointBase<int> leftMid = ELine(topLeft, bottomLeft).midpoint();
    const EPointBase<int> rightMid = ELine(topRight, bottomRight).midpoint();
    const EPointBase<int> topMid = ELine(topLeft, topRight).midpoint();
    const EPointBase<int> bottomMid = ELine(bottomRight, bottomLeft).midpoint();
    width = ELine(leftMid, rightMid).length();
    height = ELine(topMid, bottomMid).length();
    return width >= 1 && height >= 1 && width <= limit && height <= limit;
}

/*!
 *  Segment::init()
 *
 *  Notes:
 *      (1) The angle atan2(dy, dx) is folded into (-pi/4, 3pi/4], so a
 *          segment and its reverse share it.
 *      (2) The intercept is 0 for a point.
 */
void Segment::init(EPointBase<double> start, EPointBase<double> end)
{
    m_Start = start;
    m_End = end;
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    m_Length = std::sqrt(dx * dx + dy * dy);
    // Exactly 45 degrees counts as not horizontal (false).
    m_Orient = std::fabs(dx) > std::fabs(dy);
    m_Angle = std::atan2(dy, dx);
    // A leftward segment has atan2 = pi, which folds to 0, like a rightward one; straight down
    // (-pi/2) folds to pi/2, like straight up.
    if (m_Angle > kThreeQuarterPi)
        m_Angle -= kPi;
    else if (m_Angle < -kPi / 4)
        m_Angle += kPi;
    if (dx == 0 && dy == 0)
        m_Intercept = 0;
    else if (m_Orient)
        m_Intercept = end.y - dy * end.x / dx;
    else
        m_Intercept = end.x - dx * end.y / dy;
}

void Line::addSegment(const Segment& segment)
{
    m_Scale = 1.0;
    m_Segments.add(segment);
    if (m_Segments.count() == 1)
    {
        // Only the first segment sets the orientation.
        m_Orient = segment.orient();
        m_Intercept = segment.intercept();
        m_Angle = segment.angle();
        return;
    }
    // Length-weighted means over all segments. Lengths 30 and 10 with intercepts 4 and 8 give (120
    // + 80) / 40 = 5.
    double total = 0, intercept = 0, angle = 0;
    for (const Segment& s : m_Segments)
    {
        total += s.length();
        intercept += s.length() * s.intercept();
        angle += s.length() * s.angle();
    }
    m_Intercept = total == 0 ? 0 : intercept / total;
    m_Angle = total == 0 ? 0 : angle / total;
}

bool Line::isMatch(const Segment& segment) const
{
    // Same orientation, intercept within 20 x m_Scale, and angle within a quarter degree.
    return segment.orient() == m_Orient && std::fabs(m_Intercept - segment.intercept()) < 20 * m_Scale &&
           std::fabs(m_Angle - segment.angle()) < kQuarterDegree;
}

double Line::matchDelta(const Segment& segment) const
{
    // -1 marks a non-match, since a real delta is never negative.
    return isMatch(segment) ? std::fabs(m_Intercept - segment.intercept()) : -1.0;
}

EPointBase<double> Line::low() const
{
    // The end point lowest along the line's axis (x when horizontal, y otherwise); on ties the
    // first one wins. A line with no segments returns a default point.
    EPointBase<double> best;
    bool found = false;
    for (const Segment& s : m_Segments)
        for (const EPointBase<double>& p : {s.start(), s.end()})
        {
            const double key = m_Orient ? p.x : p.y;
            if (!found || key < (m_Orient ? best.x : best.y))
                best = p;
            found = true;
        }
    return best;
}

EPointBase<double> Line::high() const
{
    EPointBase<double> best;
    bool found = false;
    for (const Segment& s : m_Segments)
        for (const EPointBase<double>& p : {s.start(), s.end()})
        {
            const double key = m_Orient ? p.x : p.y;
            if (!found || key > (m_Orient ? best.x : best.y))
                best = p;
            found = true;
        }
    return best;
}

double Line::totalLength() const
{
    double total = 0;
    for (const Segment& s : m_Segments)
        total += s.length();
    return total;
}

EPointBase<double> Line::intersect(const Line& other) const
{
    const EPointBase<double> p1 = low(), p2 = high(), p3 = other.low(), p4 = other.high();
    // The lines through low()-high() of each are crossed. Lines (0,0)-(10,0) and (5,-5)-(5,5) give
    // denominator 100, a = 0 and b = 50, hence (5, 0). Parallel or degenerate lines give (0, 0).
    const double denominator = (p1.x - p2.x) * (p3.y - p4.y) - (p1.y - p2.y) * (p3.x - p4.x);
    if (denominator == 0)
        return {0, 0};
    const double a = p1.x * p2.y - p1.y * p2.x;
    const double b = p3.x * p4.y - p3.y * p4.x;
    return {(a * (p3.x - p4.x) - (p1.x - p2.x) * b) / denominator,
            (a * (p3.y - p4.y) - (p1.y - p2.y) * b) / denominator};
}

/*!
 *  LinearSolution::solve()
 *
 *  Notes:
 *      (1) slope = (Sxy - Sx Sy / n) / (Sxx - Sx^2 / n),
 *          intercept = (Sy - slope Sx) / n.
 *      (2) Slope and intercept stay 0 and valid false for no pairs or a
 *          zero denominator.
 */
void LinearSolution::solve(const array<double>& ys, const array<double>& xs)
{
    // The outputs are reset first, so every early return leaves slope 0, intercept 0 and valid
    // false.
    slope = 0;
    intercept = 0;
    valid = false;
    // Extra values in the longer array are ignored.
    const int n = std::min(ys.count(), xs.count());
    if (n == 0)
        return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int k = 0; k < n; ++k)
    {
        sx += xs[k];
        sy += ys[k];
        sxx += xs[k] * xs[k];
        sxy += xs[k] * ys[k];
    }
    // The denominator is zero when every x is equal, including n = 1. With xs {0,1,2} and ys
    // {1,3,5}, it is 5 - 3 = 2, giving slope (13 - 9) / 2 = 2 and intercept (9 - 6) / 3 = 1.
    const double denominator = sxx - sx * sx / n;
    if (denominator == 0)
        return;
    slope = (sxy - sx * sy / n) / denominator;
    intercept = (sy - slope * sx) / n;
    valid = true;
}
} // namespace imvora
