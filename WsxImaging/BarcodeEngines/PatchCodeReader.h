// Reads Patch Code, the document separation marks of scanning: four bars,
// two wide (0.2 in) and two narrow (0.08 in), separated by spaces as wide
// as a narrow bar. Their order names the patch:
//   wide, wide, narrow, narrow    Patch 1
//   wide, narrow, narrow, wide    Patch 2
//   wide, narrow, wide, narrow    Patch 3
//   narrow, wide, wide, narrow    Patch 4
//   narrow, narrow, wide, wide    Patch 6
//   narrow, wide, narrow, wide    Patch T
#pragma once

#include "WsxImaging/BarcodeEngines/BarGroups.h"

namespace wsximaging
{
namespace barcode
{
/*!
 *  readPatchCodes()
 *
 *      Input:  runs (one scan line, read from its start)
 *      Return: the patches on the line, named "Patch 1" ... "Patch T"
 *
 *  Notes:
 *      (1) The four bars must stand between light runs at least a wide bar
 *          and three spaces wide (0.24 inch; patches are printed at least
 *          0.25 inch from the sheet's edges), wide bars 1.8 to 3.6 times
 *          the narrow ones (2.5 printed), spaces 0.5 to 1.8 times a narrow
 *          bar. Hairlines in the light runs (marks no wider than a quarter
 *          of the narrow bar: the dimension line or small print beside the
 *          patch of a separator sheet) do not end them (patchHairline).
 *      (2) A patch is read in the direction of the line: turned half a
 *          turn, Patch 1 reads as Patch 6 and Patch 3 as Patch T (Patch 2
 *          and Patch 4 read the same both ways), as a scanner's patch
 *          reader reads the patch in the direction the sheet travels.
 */
std::vector<RowSymbol> readPatchCodes(const BarRuns& runs);
/// readPatchCodes() of a line whose groups of bars other readers share.
std::vector<RowSymbol> readPatchCodes(const EvenlySpacedGroups& groups);

/// True when narrow bars of `narrow` pixels are a patch's on a page of
/// `dotsPerInch`: 0.04 to 0.14 inch (0.08 printed) where the resolution is
/// known (100 to 1200 dpi), else at least 6 pixels (0.08 inch at 75 dpi).
/// Patches are large; four bars inside another symbol are small.
bool patchSizeFits(double narrow, double dotsPerInch);

/// The light run a patch of bars [first, last] needs on either side.
float patchQuietZone(const BarRuns& runs, std::size_t first, std::size_t last);
/// The widest mark in that light run that does not end it.
float patchHairline(const BarRuns& runs, std::size_t first, std::size_t last);

/// The patch of bars [first, last] (quiet zones not checked), or nothing.
std::optional<std::string> decodePatchCodeGroup(const BarRuns& runs, std::size_t first, std::size_t last);
} // namespace barcode
} // namespace wsximaging
