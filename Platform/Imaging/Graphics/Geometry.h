// Points, sizes, rectangles and affine transforms of the drawing space.
// The drawing space has its origin at the bottom-left corner of a bitmap and
// its y axis pointing up; a positive angle turns counter-clockwise for the
// viewer. Rows of pixels are counted from the top, so device row r covers
// y = height - r - 1 .. height - r.
#pragma once

#include "WsxImaging/ImagingApi.h"

#include <cmath>

namespace platform
{
struct Point
{
    double x = 0;
    double y = 0;
};

struct Size
{
    double width = 0;
    double height = 0;
};

struct WSX_IMAGING_API Rect
{
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    /// The same rectangle with non-negative width and height.
    Rect standardized() const;
    double minX() const { return standardized().origin.x; }
    double minY() const { return standardized().origin.y; }
    double maxX() const
    {
        const Rect r = standardized();
        return r.origin.x + r.size.width;
    }
    double maxY() const
    {
        const Rect r = standardized();
        return r.origin.y + r.size.height;
    }
    bool isEmpty() const
    {
        return !(size.width != 0 && size.height != 0) || std::isnan(size.width) || std::isnan(size.height);
    }
    /// The smallest rectangle with integral edges that holds this one.
    Rect integral() const;
    /// The common part of two rectangles; an empty rectangle (all zero) when
    /// they do not overlap.
    Rect intersection(const Rect& other) const;
};

/// An affine map [x' y'] = [x y 1] * | a  b 0 |
///                                   | c  d 0 |
///                                   | tx ty 1 |
struct WSX_IMAGING_API AffineTransform
{
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform makeRotation(double radians);

    /// `first` applied, then `second`.
    static AffineTransform concat(const AffineTransform& first, const AffineTransform& second);
    /// The same map preceded by a translation or rotation (the order a
    /// drawing context applies its transform changes in).
    AffineTransform translated(double x, double y) const { return concat(makeTranslation(x, y), *this); }
    AffineTransform rotated(double radians) const { return concat(makeRotation(radians), *this); }
    /// The inverse map; throws std::domain_error for a singular map.
    AffineTransform inverted() const;

    Point apply(const Point& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    /// The bounding box of the mapped rectangle.
    Rect apply(const Rect& r) const;
};
} // namespace platform
