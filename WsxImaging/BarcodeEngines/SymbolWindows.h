// Finds the places of a page where a symbol the whole-page read may have
// missed can stand, from one walk over 16 x 16 tiles:
// - dense square-ish clusters of black and white in both directions, where a
//   two-dimensional symbol may stand (the Data Matrix and Aztec readers look
//   for a symbol only about the centre of what they are given, so the engine
//   hands them a window centred on each such place);
// - runs of bars, where a linear symbol too thin for the readers may stand
//   (the engine enlarges them across the bars);
// - dark clusters, where a light-on-dark symbol may stand (the engine reads
//   them inverted).
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wsximaging
{
namespace barcode
{
enum class WindowKind
{
    Matrix,     ///< busy in both directions
    BarsAcross, ///< bars crossing the rows (upright linear symbols)
    BarsDown,   ///< bars crossing the columns (linear symbols on their side)
    Dark,       ///< mostly dark, with the quiet zone of a light-on-dark symbol
};

struct SymbolWindow
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    WindowKind kind = WindowKind::Matrix;
};

/// A group of tiles: its box (inclusive tile coordinates) and its tiles.
struct TileBox
{
    int x0, y0, x1, y1;
    int count;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

/// The boxes of the 8-connected groups of the tiles set to 1 in `mask`, a
/// grid `across` tiles wide, in reading order of their first tiles; the
/// mask is used up (its grouped tiles set to 2).
std::vector<TileBox> tileGroups(std::vector<std::uint8_t>& mask, std::size_t across);

/// Windows (with a margin for the quiet zone, cut to the page) of every kind,
/// split at `threshold`:
/// - Matrix: clusters of tiles whose pixels change at least 4 times along
///   their rows and along their columns, between 2 and `maxSide` / 16 tiles
///   a side and at most 5 times longer than wide;
/// - BarsAcross (BarsDown): clusters of tiles that change at least 24 times
///   along their rows (columns) and at least 3 times as often as along the
///   other direction, at least 3 tiles across the bars and at most `maxSide`
///   pixels a side;
/// - Dark: clusters of tiles darker on average than `threshold`, at least
///   2 tiles a side, at least a third of their bounding box dark, at most
///   `maxSide` pixels a side.
/// `page` must be a Gray8 view with adjacent pixels (std::invalid_argument
/// otherwise); a page under 2 pixels a side has no windows.
std::vector<SymbolWindow> findCandidateWindows(const platform::ImageView& page, int threshold = 128,
                                               int maxSide = 1600);
} // namespace barcode
} // namespace wsximaging
