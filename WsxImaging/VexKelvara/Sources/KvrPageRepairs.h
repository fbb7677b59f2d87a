/*
 *  KvrPageRepairs.h
 *
 *  Repairs of fax and scanned pages, each in place on a bitonal image
 *  except the fax stretch, which makes a new image:
 *
 *    Header       _KvrRemoveHeader: a fax transmission header line
 *    Blank rows   _KvrRemoveBlankLines: blank rows that split one structure
 *    Fax stretch  _KvrFaxStretch, StretchTwice: half-resolution fax pages
 *                 doubled in height
 *
 *  Defined in KvrPageRepairs.cpp. Siblings: Kvr3x3 (the smoothing pass of
 *  the fax stretch), KvrObjects (the header's objects).
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>

/* The header line as found: its baseline row and character height; {0, 0}
 * when none. */
struct tag_HEADER
{
    std::int16_t nBaseline;
    std::int16_t nCharHeight;
};

/*!
 *  _KvrRemoveHeader()
 *
 *      Input:  handle (image or region, changed in place)
 *              mode (& 3: 3 whitens rows 0 to baseline + 2, 2 the band from
 *                    baseline - height - 2 to baseline + 2, 1 only the
 *                    header's characters, 0 nothing)
 *              header (out, may be null)
 *      Return: 1 when a header was found, 0 when not; -4, -1, -42
 *
 *  Notes:
 *      (1) The header is looked for among the objects of rows 0 to 49 that
 *          end above row 49 and are at most 25 pixels high and wide (the
 *          first 100): the most frequent height of 5 to 24 pixels is the
 *          character height, the most frequent bottom row of the objects of
 *          that height the baseline, when enough of them agree.
 *      (2) The whitened rows never go below row 50.
 */
int _KvrRemoveHeader(int handle, int mode, tag_HEADER* header);

/*!
 *  _KvrRemoveBlankLines()
 *
 *      Input:  handle (image or region, changed in place)
 *      Return: 1 when rows were removed, 0 when none; -4, -42
 *
 *  Notes:
 *      (1) A gap of 1 to 40 blank rows is removed when the rows above and
 *          below it each hold more than 70 black pixels and more than 70 %
 *          of the black pixels of the row above are black in the row below
 *          too: the gap cuts through one structure, as a fax dropout does.
 *      (2) At most 100 gaps; the rows below move up and as many white rows
 *          appear at the bottom.
 */
int _KvrRemoveBlankLines(int handle);

/*!
 *  _KvrFaxStretch()
 *
 *      Input:  handle (image or region, read only)
 *              flags (bit 0: only a half-resolution fax page, vertical
 *                     resolution 40 % to 60 % of the horizontal one)
 *      Return: a new image twice as tall at twice the vertical resolution;
 *              0 when flags bit 0 is set and the page is no such fax page
 *              (also for a resolution of 0); -3 when twice the height
 *              exceeds 32767; -4; or the error of the smoothing pass (no
 *              new image is left behind then)
 *
 *  Notes:
 *      (1) Each row is written twice, and one 3 x 3 pass smooths the steps:
 *          a white pixel with white on its left and black on its right and
 *          below turns black (and its seven transforms).
 */
int _KvrFaxStretch(int handle, int flags);
void StretchTwice(const tag__IMAGE* source, tag__IMAGE* dest);
