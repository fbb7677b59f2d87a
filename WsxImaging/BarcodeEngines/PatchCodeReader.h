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
 *      (1) The four bars must stand between light runs at least as wide as
 *          a wide bar, wide bars 1.8 to 3.6 times the narrow ones (2.5
 *          printed), spaces 0.5 to 1.8 times a narrow bar.
 *      (2) A patch is read in the direction of the line: turned half a
 *          turn, Patch 1 reads as Patch 6 and Patch 3 as Patch T (Patch 2
 *          and Patch 4 read the same both ways), as a scanner's patch
 *          reader reads the patch in the direction the sheet travels.
 */
std::vector<RowSymbol> readPatchCodes(const BarRuns& runs);

/// The patch of bars [first, last] (quiet zones not checked), or nothing.
std::optional<std::string> decodePatchCodeGroup(const BarRuns& runs, std::size_t first, std::size_t last);
} // namespace barcode
} // namespace wsximaging
