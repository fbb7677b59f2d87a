// Reads Pharmacode (one-track) on one scan line: 2 to 16 bars, narrow (one
// unit) or wide (three units), spaces of two units; read from the left, a
// narrow bar counts 1 and a wide one 2 times the power of two of its place
// from the right end, which gives the values 3 to 131070. Also: the unit
// and print gain of a group of bars, and whether a symbol has a printable
// size.
#pragma once

#include "WsxImaging/BarcodeEngines/BarGroups.h"

namespace wsximaging
{
namespace barcode
{
/// The light run a Pharmacode needs on either side, in spaces: the published
/// quiet zone is 6 spaces (12 units); 5 is wider than any element inside the
/// other linear symbologies, whose guard and edge bars would otherwise pass
/// for a short Pharmacode.
constexpr float kPharmacodeQuietSpaces = 5.0f;
/// The printed unit (the narrow bar; nominally 0.5 mm, printed 0.4 to 0.7
/// mm) in millimetres, with room for gain and scanning; and the shortest
/// bars (nominally 8 mm). A unit under 1.5 pixels (a page of 75 dpi) does
/// not tell a narrow bar from a wide one.
constexpr double kPharmacodeMinUnitMm = 0.35, kPharmacodeMaxUnitMm = 0.9, kPharmacodeMinBarMm = 4.0;
constexpr double kPharmacodeMinUnitPixels = 1.5;

/// A group's unit (pixels) and the width every bar gained in print (pixels;
/// the spaces lost as much).
struct PharmacodeUnits
{
    float unit = 0, gain = 0;
};

/*!
 *  pharmacodeUnits()
 *
 *      Input:  runs, first, last (a group of bars)
 *      Return: the unit and the gain, or nothing when the bars and spaces do
 *              not keep the 1 : 3 : 2 proportions
 *
 *  Notes:
 *      (1) The unit is the group's length over its units (a bar wider than
 *          the middle space counts 3, others 1, each space 2); the gain is
 *          the bars' mean excess over their units.
 *      (2) Every bar must lie within 0.3 units (0.8 px at the least) of
 *          its units plus the gain, every space of two units less the
 *          gain, and the gain within 0.45 units: rules of a table, strokes
 *          of text and the unequal spaces of other symbologies fail.
 */
std::optional<PharmacodeUnits> pharmacodeUnits(const BarRuns& runs, std::size_t first, std::size_t last);

/// True when a symbol of `unit` and bars `barLength` pixels long has a
/// printable size at `dotsPerInch` (when that is 0, unknown: only the
/// unit's pixels are checked).
bool pharmacodeSizeFits(float unit, float barLength, double dotsPerInch);

/// The units from the first bar's leading edge to the last bar's trailing
/// one of Pharmacode `value` (a narrow bar 1, a wide one 3, a space 2).
int pharmacodeSpanUnits(long value);

/*!
 *  readPharmacode()
 *
 *      Input:  runs (one scan line, read from its start)
 *      Return: the symbols on the line, their values in decimal
 *
 *  Notes:
 *      (1) The symbol has no start or stop pattern and no check: the bars
 *          must be one evenly spaced group between light runs of at least
 *          kPharmacodeQuietSpaces spaces; a bar narrower than the middle space is narrow, one
 *          wider is wide (print gain widens bars and narrows spaces alike,
 *          so the spaces' two units stay between the one and the three), a
 *          bar within a tenth of the space of it is unclear; wide bars are
 *          at least 1.8 times the narrow ones, and bars and spaces keep
 *          their proportions (pharmacodeUnits).
 *      (2) Bars all narrow or all wide (3, 6, 7, ..., 65535, 131070) are
 *          told apart by the spaces alone: a space (two units) is wider
 *          than a narrow bar and narrower than a wide one while the gain
 *          stays under half a unit. What keeps strokes of text and rules
 *          out is the symbol's geometry across its frame (readRowSymbols).
 *      (3) A group that is a whole 2 of 5 or Patch Code symbol is not a
 *          Pharmacode.
 *      (4) Nothing tells the two ends apart: a symbol turned half a turn
 *          reads as the value of its bars in the other order.
 */
std::vector<RowSymbol> readPharmacode(const BarRuns& runs);
/// readPharmacode() of a line whose groups of bars other readers share.
std::vector<RowSymbol> readPharmacode(const EvenlySpacedGroups& groups);
} // namespace barcode
} // namespace wsximaging
