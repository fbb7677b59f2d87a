// Per-pixel operations on bitmaps for the filters and the barcode engine:
// the working layouts they run on (8-bit grey, or R, G, B and an unused
// byte), colour lookup tables, grey and threshold. Each takes an ImageView
// with adjacent pixels and returns a new bitmap; see Resampling.h for size
// changes and turns.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/ImageView.h"

#include <array>
#include <cstdint>

namespace platform
{
/// The working layout of `bitmap`: Gray8 for grey sources (1-bit ones
/// expanded to 0 and 255), RGBX32 for everything else (palettes looked up,
/// an index beyond the palette read as its first entry, alpha flattened
/// over white, the unused byte set to 255). A bitmap that is already Gray8
/// or RGBX32 is returned itself, without a copy. Throws
/// std::invalid_argument for no bitmap.
BitmapRef toWorkingLayout(const BitmapRef& bitmap);

/// `bitmap` itself when the pixel operations and the resampling core read
/// its layout as it is stored (Gray8, RGB24, RGBX32), else its working
/// layout: a colour page is not copied to four bytes a pixel before every
/// operation. Throws std::invalid_argument for no bitmap.
BitmapRef toReadableLayout(const BitmapRef& bitmap);

/// A new bitmap of the view with every colour channel (never the unused
/// byte or alpha) passed through `table`.
BitmapRef applyLookupTable(const ImageView& source, const std::array<std::uint8_t, 256>& table);
/// A new 8-bit grey bitmap of the view, colour turned to grey by
/// (77 R + 150 G + 29 B + 128) >> 8 (alpha ignored).
BitmapRef toGray(const ImageView& source);
/// A new 8-bit grey bitmap of the view's grey: 255 where it is at least
/// `level`, else 0.
BitmapRef threshold(const ImageView& source, int level);
} // namespace platform
