// Reads the height-modulated postal symbologies (POSTNET, Royal Mail
// 4-state, Australia Post 4-state, Intelligent Mail) in a frame of upright
// bars. Their bars share one band (the tracker, or POSTNET's lower half),
// so the rows of the frame that cross the most bars lie in it; there the
// bars are found as a train of even pitch, and each bar is followed up and
// down its column to where it ends. The ends above and below split into
// long and short, which gives each bar's state.
#pragma once

#include "WsxImaging/BarcodeEngines/BarFrame.h"
#include "WsxImaging/BarcodeEngines/BarRuns.h"

#include <vector>

namespace wsximaging
{
namespace barcode
{
/*!
 *  readHeightModulated()
 *
 *      Input:  frame (upright bars)
 *              wanted (the types to look for; others are ignored)
 *              cutAtSide (optional: set when a train that read as nothing
 *                         comes within two pitches of the frame's left or
 *                         right side, so its symbol may go on beyond it, and
 *                         its track is no taller than ten pitches)
 *      Return: the symbols found, in frame positions
 *
 *  Notes:
 *      (1) The trains of every second row are followed down the frame (a
 *          train continues the one of up to four rows above that covers half
 *          of it), so symbols side by side are read each on its own. Each
 *          track is read in its band, the rows whose trains have at least
 *          0.8 of its most bars: on the band's middle row, or two above or
 *          below it.
 *      (2) A train is at least 10 bars whose centres follow at 0.75 to 1.3
 *          times the line's middle pitch, each 0.6 to 1.6 times the middle
 *          bar width.
 *      (3) Tops and bottoms split by two-means with a straight midline
 *          (fitted to the two classes, so a slight remaining skew does no
 *          harm). A side whose two classes lie less than a third of the
 *          pitch apart has one length: bars with long tops and one bottom
 *          are POSTNET, with one top and long bottoms POSTNET turned half a
 *          turn; two lengths on both sides are a 4-state symbol, tried as
 *          it stands and turned half a turn.
 *      (4) A train whose bars run into the frame's top or bottom row is not
 *          read: their lengths and the symbol's box are cut.
 */
std::vector<FrameSymbol> readHeightModulated(const GrayImage& frame, const std::vector<BarcodeType>& wanted,
                                             bool* cutAtSide = nullptr);

/// The trains of at least 10 evenly pitched bars one scan line crosses: the
/// engine's quick look before it samples a whole frame.
std::vector<LineFinding> barTrainsOnLine(const BarRuns& runs);
} // namespace barcode
} // namespace wsximaging
