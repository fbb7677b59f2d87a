// Grey levels of a Gray8 view between its pixels, for the MaxiCode finder
// and sampler.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"

#include <cmath>
#include <cstdint>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
/// The bilinear grey level at (`x`, `y`), pixel centres at whole numbers;
/// places outside the view take the nearest edge pixel.
inline double greyAt(const platform::ImageView& view, double x, double y)
{
    const double maxX = double(view.width() - 1), maxY = double(view.height() - 1);
    x = x < 0 ? 0 : (x > maxX ? maxX : x);
    y = y < 0 ? 0 : (y > maxY ? maxY : y);
    const auto x0 = std::size_t(x), y0 = std::size_t(y);
    const std::size_t x1 = x0 + 1 < view.width() ? x0 + 1 : x0, y1 = y0 + 1 < view.height() ? y0 + 1 : y0;
    const double fx = x - double(x0), fy = y - double(y0);
    const std::size_t step = view.pixStride();
    const std::uint8_t* top = view.row(y0);
    const std::uint8_t* bottom = view.row(y1);
    const double upper = top[x0 * step] + fx * (top[x1 * step] - top[x0 * step]);
    const double lower = bottom[x0 * step] + fx * (bottom[x1 * step] - bottom[x0 * step]);
    return upper + fy * (lower - upper);
}
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
