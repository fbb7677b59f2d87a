// Packed bitonal rows of a page that is bitonal already.
//
// A page that arrives bitonal keeps its pixels: the library's binarisation
// (ImageConverter::convertImageToBinaryBuffer) is for pages that are not, and
// its hole filling belongs to it. These routines pack such a page straight
// into rows, without widening it to grey bytes first, so that filters run
// one after another on a bitonal page pay a copy of its rows each, not a
// binarisation.
//
// Packed rows: 1 bit a pixel, the leftmost pixel in bit 7, a set bit for a
// white pixel.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"

#include <cstddef>
#include <cstdint>

namespace wsximaging
{
/// Writes the pixels of a bitonal bitmap as packed rows into `out`, row y
/// at out + y x outBytesPerRow, every bit right of the width set (white).
/// Answers false, with `out` partly written, for a bitmap that is not
/// bitonal: one that is neither 1-bit grey nor 8-bit grey holding only 0
/// and 255. `outBytesPerRow` is at least (width + 7) / 8.
bool packBitonalRows(const platform::Bitmap& bitmap, std::uint8_t* out, std::size_t outBytesPerRow);
} // namespace wsximaging
