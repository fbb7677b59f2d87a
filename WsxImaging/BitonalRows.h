// Packed bitonal rows of a page that is bitonal already.
//
// The library's binarisation (ImageConverter::convertImageToBinaryBuffer)
// leaves the pixels of a bitonal page as they are and only fills its white
// holes (a white pixel mostly enclosed by black turns black). These routines
// give the same rows without widening the page to grey bytes first, so that
// filters run one after another on a bitonal page do not pay for a
// binarisation each.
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

/// Fills the white holes of packed rows in place, as the binarisation does:
/// a white pixel outside the first and last row and column turns black when
/// its black neighbours weigh 10 or more (edge neighbours 2, corners 1),
/// counted on the rows as they were. Bits right of the width play no part
/// and stay as they are.
void fillWhiteHoles(std::uint8_t* rows, std::size_t width, std::size_t height, std::size_t bytesPerRow);
} // namespace wsximaging
