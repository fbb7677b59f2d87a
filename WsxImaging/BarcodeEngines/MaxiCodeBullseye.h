// Finds the bullseyes of MaxiCode symbols on a grey page: rows a few pixels
// apart are cut into dark and light runs, and a run of three dark rings
// about a centre (a chord through concentric circles, at any distance from
// the centre that still crosses the middle ring) makes a candidate; rays cast
// from the candidate in sixteen directions confirm the rings, centre it and
// give the bullseye's size and stretch.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"

#include <vector>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
struct Bullseye
{
    double x = 0; ///< centre in pixels (pixel centres at whole numbers)
    double y = 0;
    /// The symmetric map from the symbol's plane (module widths) to pixels
    /// that turns the rings into what the page shows, rotation aside:
    /// [shape[0] shape[1]; shape[1] shape[2]].
    double shape[3] = {0, 0, 0};
    double moduleWidth = 0; ///< in pixels, the mean over the directions
    double dark = 0;        ///< grey level of the rings
    double light = 0;       ///< grey level between them
};

/// The bullseyes on `page` (a Gray8 view), at most one per symbol, of module
/// widths from 3 to 60 pixels.
std::vector<Bullseye> findBullseyes(const platform::ImageView& page);
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
