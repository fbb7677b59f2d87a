#include "Platform/Imaging/Graphics/Geometry.h"

#include <algorithm>
#include <stdexcept>

namespace platform
{
Rect Rect::standardized() const
{
    Rect r = *this;
    if (r.size.width < 0)
    {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0)
    {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

Rect Rect::integral() const
{
    const Rect r = standardized();
    const double x0 = std::floor(r.origin.x);
    const double y0 = std::floor(r.origin.y);
    const double x1 = std::ceil(r.origin.x + r.size.width);
    const double y1 = std::ceil(r.origin.y + r.size.height);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect& other) const
{
    const Rect a = standardized();
    const Rect b = other.standardized();
    const double x0 = std::max(a.origin.x, b.origin.x);
    const double y0 = std::max(a.origin.y, b.origin.y);
    const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    if (!(x1 > x0 && y1 > y0))
        return Rect();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

AffineTransform AffineTransform::makeRotation(double radians)
{
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t1, const AffineTransform& t2)
{
    return {t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d,           t1.c * t2.a + t1.d * t2.c,
            t1.c * t2.b + t1.d * t2.d, t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

AffineTransform AffineTransform::inverted() const
{
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det))
        throw std::domain_error("The transform cannot be inverted");
    const double ia = d / det;
    const double ib = -b / det;
    const double ic = -c / det;
    const double id = a / det;
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Rect AffineTransform::apply(const Rect& rect) const
{
    const Rect r = rect.standardized();
    const Point corners[4] = {apply(Point{r.origin.x, r.origin.y}), apply(Point{r.origin.x + r.size.width, r.origin.y}),
                              apply(Point{r.origin.x, r.origin.y + r.size.height}),
                              apply(Point{r.origin.x + r.size.width, r.origin.y + r.size.height})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const Point& p : corners)
    {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}
} // namespace platform
