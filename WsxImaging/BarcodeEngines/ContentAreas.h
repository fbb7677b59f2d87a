// Where a symbol can stand on a large grey picture, so that ZXing reads
// there at full resolution and nowhere else. ZXing costs tens of
// nanoseconds a pixel even on white paper and up to a few hundred on
// grain, and more than its pixels' share on a large picture; so a page of
// more than 44 million pixels is not handed to it whole, and every pixel
// that may belong to a symbol is read all the same.
//
// The picture is measured in blocks of 16 x 16 pixels, on half of their
// rows (0, 1, 4, 5, 8, 9, 12 and 13): the span of their grey values, and
// how often neighbouring pixels fall on different sides of the block's
// middle grey, along the rows and down the columns. A block is
// - plain: a span under 24 grey levels (paper, a smooth picture; ZXing
//   reads nothing in less);
// - grain: its pixels change between neighbours at least 3 times in 8, as
//   uncorrelated noise does (half of the time) and no symbol whose modules
//   are 2 pixels or wider does (a quarter of the time or less);
// - marked otherwise (print: text, rules, symbols, halftone);
// - and marked both ways when it changes at least 4 times along its rows
//   and 4 times down its columns (a rule, a linear symbol's bars or the
//   edge of a large module change one way only).
// A marked block without a marked neighbour is a speck and dropped; the
// others are widened by 2 blocks (32 pixels: a quiet zone, and the solid
// parts of large modules, which are marked only at their edges).
// Two sets of areas come out, each the connected groups of such blocks,
// grown to their boxes and joined where the boxes meet, so that no pixel
// lies in two of them:
// - linear: every marked block, for the linear symbologies;
// - matrix: the blocks marked both ways, for QR Code, Data Matrix, Aztec
//   and PDF417 (a page of rules or of linear symbols costs their readers
//   nothing).
// An area of at most kWholeAreaPixels is one window, however long (a
// linear symbol on its own paper is read whole). A larger one is cut into
// tiles of kAreaTileSide pixels that overlap by kAreaTileOverlap, each cut
// to the marked blocks in it: a symbol of up to kAreaTileOverlap pixels a
// side inside a large area of print lies whole in one tile. So the windows
// cover each pixel of the picture at most nine times (two tiles each way,
// three where an area is 7169 to 8191 pixels long that way), and at most
// once outside large areas of print.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"
#include "WsxImaging/BarcodeEngines/SymbolWindows.h"

#include <cstddef>
#include <vector>

namespace wsximaging
{
namespace barcode
{
constexpr std::size_t kWholeAreaPixels = std::size_t(4096) * 4096;
constexpr int kAreaTileSide = 4096;
constexpr int kAreaTileOverlap = 1024;

struct ContentAreas
{
    std::vector<SymbolWindow> linear; ///< for the linear symbologies
    std::vector<SymbolWindow> matrix; ///< for QR Code, Data Matrix, Aztec and PDF417
};

/*!
 *  findContentAreas()
 *
 *      Input:  picture (Gray8 view with adjacent pixels)
 *      Return: the windows of the picture worth reading, in reading order
 *
 *  Notes:
 *      (1) Reads half of the picture's pixels once; throws
 *          std::invalid_argument for another layout.
 */
ContentAreas findContentAreas(const platform::ImageView& picture);
} // namespace barcode
} // namespace wsximaging
