// The drawing core behind BitmapContext::drawImage: puts a bitmap into
// bitmap memory through an affine map, choosing the cheapest exact way.
//
//   1. Exact: the map only moves, flips or turns by quarter turns and lands
//      pixel centres on pixel centres. Pixels are copied, only their layout
//      converted; nothing is resampled, so 0/255 pages stay 0/255.
//   2. Scaling: the map scales along the axes (then maybe flips or turns by
//      quarter turns). Separable resampling by the resampling core
//      (Resampling.h): bilinear widened by the reduction by default,
//      Catmull-Rom cubic widened by the reduction for high quality, nearest
//      for none; then placed as in 1.
//   3. Any other map: every target pixel centre is mapped back into the
//      source and sampled there by the core (nearest, bilinear or bicubic).
// A target pixel is drawn when its centre maps inside the source.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/BitmapContext.h"
#include "Platform/Imaging/Graphics/Geometry.h"

#include <cstddef>
#include <cstdint>

namespace platform
{
struct DrawTarget
{
    std::uint8_t* data = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
    PixelFormat format = PixelFormat::Gray8; // Gray8, RGBX32 or BGRA32Premultiplied
    // Pixels that may be written: columns [clipX0, clipX1), rows [clipY0, clipY1).
    std::size_t clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
};

/// Draws `source` into `target`. `sourceToTarget` maps source pixel
/// coordinates (x right, y down, pixel (i, j) covering [i, i+1) x [j, j+1))
/// to target pixel coordinates of the same kind.
void drawBitmap(const DrawTarget& target, const Bitmap& source, const AffineTransform& sourceToTarget,
                InterpolationQuality quality);
} // namespace platform
