/*
 *  Shapes.h
 *
 *  Small value types of the page outline and perspective routines.
 *
 *      EPointBase<T>            a point (int or double)
 *      ELine                    two integer points
 *      CropRect, CannyMarkLineArgs, Orientation, MeanStdev   plain records
 *      Segment                  a straight piece with its angle and intercept
 *      Line                     segments that lie on one straight line
 *      LinearSolution           least-squares y = slope x + intercept
 *      PerspTransformArgsBase   the nine coefficients of a projective map
 *
 *  Angles are radians.  A segment is "horizontal" when it runs more across
 *  than down; its intercept is where its line crosses x = 0 (horizontal) or
 *  y = 0 (vertical).  Shapes.cpp holds the operations.
 */
#pragma once

#include "Imvora/Array.h"

#include <cstdint>

namespace imvora
{
template <typename T>
struct EPointBase
{
    T x = 0;
    T y = 0;
    EPointBase() = default;
    EPointBase(T px, T py) : x(px), y(py) {}
    bool operator==(const EPointBase& o) const { return x == o.x && y == o.y; }
};

struct ELine
{
    EPointBase<int> start;
    EPointBase<int> end;
    ELine() = default;
    ELine(EPointBase<int> s, EPointBase<int> e) : start(s), end(e) {}
    double length() const;
    EPointBase<int> midpoint() const;
};

/* Size of the page four corners outline (top-left, top-right, bottom-right,
 * bottom-left, clockwise): the distances between the midpoints of opposite
 * sides. False when a side is under a pixel or over `limit`. */
bool outlinedPageSize(const EPointBase<int>& topLeft, const EPointBase<int>& topRight,
                      const EPointBase<int>& bottomRight, const EPointBase<int>& bottomLeft, double limit,
                      double& width, double& height);

struct CropRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    CropRect() = default;
    CropRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
};

struct CannyMarkLineArgs
{
    int x = 0;
    int y = 0;
    int first = 0;
    int last = 0;
    CannyMarkLineArgs() = default;
    CannyMarkLineArgs(int px, int py) : x(px), y(py) {}
};

struct Orientation
{
    bool horizontal = true;
    double slope = 0;
    double intercept = 0;
};

struct MeanStdev
{
    double mean = 0;
    double stdev = 0;
};

class Segment
{
public:
    Segment() = default;
    Segment(EPointBase<double> start, EPointBase<double> end) { init(start, end); }
    /// Sets length, orientation, angle (in (-pi/4, 3pi/4]) and intercept.
    void init(EPointBase<double> start, EPointBase<double> end);

    double length() const { return m_Length; }
    bool orient() const { return m_Orient; }
    double intercept() const { return m_Intercept; }
    double angle() const { return m_Angle; }
    const EPointBase<double>& start() const { return m_Start; }
    const EPointBase<double>& end() const { return m_End; }

private:
    EPointBase<double> m_Start;
    EPointBase<double> m_End;
    double m_Length = 0;
    bool m_Orient = true;
    double m_Intercept = 0;
    double m_Angle = 0;
};

class Line
{
public:
    /// Appends a segment; orientation, intercept and angle become the
    /// length-weighted means over all segments (the first one sets them).
    void addSegment(const Segment& segment);
    /// Same orientation, intercepts closer than 20 x scale and angles closer
    /// than a quarter of a degree.
    bool isMatch(const Segment& segment) const;
    /// |intercept difference| when isMatch(), else -1.
    double matchDelta(const Segment& segment) const;
    /// The end point with the smallest (largest) x for a horizontal line or y
    /// for a vertical one; the first found wins ties.
    EPointBase<double> low() const;
    EPointBase<double> high() const;
    Segment groupLine() const { return Segment(low(), high()); }
    double totalLength() const;
    /// Crossing of the lines through low() and high() of both; (0, 0) when
    /// they are parallel.
    EPointBase<double> intersect(const Line& other) const;

    const array<Segment>& segments() const { return m_Segments; }
    bool orient() const { return m_Orient; }
    double intercept() const { return m_Intercept; }
    double angle() const { return m_Angle; }
    double scale() const { return m_Scale; }

private:
    array<Segment> m_Segments;
    double m_Scale = 1.0;
    bool m_Orient = true;
    double m_Intercept = 0;
    double m_Angle = 0;
};

struct LinearSolution
{
    double slope = 0;
    double intercept = 0;
    bool valid = false;
    /// Least squares y = slope x + intercept over the first min(count) pairs;
    /// not valid for no pairs or when all x are equal.
    void solve(const array<double>& ys, const array<double>& xs);
};

template <typename T>
struct PerspTransformArgsBase
{
    // Output pixel (x, y) reads the source at
    // ((a x + b y + c) / (g x + h y + i), (d x + e y + f) / (g x + h y + i)).
    T a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 0;
};

/// The measures of a quality test.
enum measure_t
{
    MeasureGlare = 1,
    MeasurePageArea = 2,
    MeasurePerspective = 3
};
} // namespace imvora
