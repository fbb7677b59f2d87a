// Finds the places of a page where a two-dimensional symbol may stand: dense
// square-ish clusters of black and white in both directions. The Data Matrix
// and Aztec readers look for a symbol only about the centre of what they are
// given, so the engine hands them a window centred on each such place.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wsximaging
{
namespace barcode
{
struct SymbolWindow
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// Windows (with a margin for the quiet zone, cut to the page) around every
/// cluster of busy 16 x 16 tiles of a grey page that is between 2 and
/// `maxSide` / 16 tiles a side and at most 5 times longer than wide. A tile
/// is busy when its pixels, split at `threshold`, change at least 4 times
/// along its rows and along its columns.
/// `page` must be a Gray8 view with adjacent pixels (std::invalid_argument
/// otherwise); a page under 2 pixels a side has no windows.
std::vector<SymbolWindow> findSymbolWindows(const platform::ImageView& page, int threshold = 128,
                                            int maxSide = 1600);
} // namespace barcode
} // namespace wsximaging
