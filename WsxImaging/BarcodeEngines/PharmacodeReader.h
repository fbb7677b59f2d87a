// Reads Pharmacode (one-track) on one scan line: 2 to 16 bars, narrow (one
// unit) or wide (three units), spaces of two units; read from the left, a
// narrow bar counts 1 and a wide one 2 times the power of two of its place
// from the right end, which gives the values 3 to 131070.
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
 *          at least 1.8 times the narrow ones.
 *      (2) A group that is a whole 2 of 5 or Patch Code symbol is not a
 *          Pharmacode.
 *      (3) Nothing tells the two ends apart: a symbol turned half a turn
 *          reads as the value of its bars in the other order.
 */
std::vector<RowSymbol> readPharmacode(const BarRuns& runs);
} // namespace barcode
} // namespace wsximaging
