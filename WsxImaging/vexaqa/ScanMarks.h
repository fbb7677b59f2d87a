/*
 *  ScanMarks.h
 *
 *  What a scanner adds to a sheet, found on the row run lists of a page
 *  (black pixels are the runs), so that the blank test can judge the sheet
 *  and not the scanner:
 *
 *      - streaks: thin lines down the whole page from dust on the scanner's
 *        glass or sensor, often so faint that only the adaptive threshold
 *        turns them into ink, or that a threshold catches only in pieces;
 *      - edge marks: the shadow of the sheet's edge, or the scanner's
 *        background beside a smaller sheet, along one or more sides;
 *      - lone marks: specks and flecks standing apart from all writing,
 *        and marks in the corners (the printing on the scanner's frame
 *        that a scan a little larger than the glass catches, staples).
 *
 *      FindScanMarks()      streak columns and insets past the edge marks
 *      RemoveColumnBands()  the row lists without the ink of given columns
 *      RemoveLoneMarks()    the row lists without specks and corner marks
 *
 *  All work on the 32-bit row lists of ImageConverter::binaryImage2Runs
 *  (PageAccess.h).
 */
#pragma once

#include "WsxImaging/vexaqa/VexAQA.h"

#include <cstdint>
#include <vector>

namespace vexaqa
{
using RowLists = std::vector<std::vector<std::uint32_t>>;

/// Columns [first, end) of a page.
struct ColumnBand
{
    int first;
    int end;
};

struct ScanMarks
{
    /// Rows and columns to leave out along each side (top, bottom, left,
    /// right), each at most a quarter of the page.
    VexAnalyzeRegionStruct insets{0, 0, 0, 0};
    /// Streaks away from the left and right edge, widened by two columns on
    /// each side for their ragged borders.
    std::vector<ColumnBand> streaks;
};

/// The scanner's marks on a page of `width` x `height` pixels at
/// `xResolution` dpi across; `rows` holds one list per row (fewer rows than
/// `height` are taken as the page's rows).
ScanMarks FindScanMarks(const RowLists& rows, int width, int height, int xResolution);

/// Takes the ink of `bands` out of every row list (runs crossing a band are
/// cut there); the lists keep their format, the row width last.
void RemoveColumnBands(RowLists& rows, const std::vector<ColumnBand>& bands, int width);

/// Takes out of the row lists the ink that stands apart from all writing:
/// groups of ink pieces no larger than a letter with no other ink within
/// 0.1 inch (specks, flecks), and groups confined to a corner of the page
/// (the scanner's frame, staples). Lists keep their format.
void RemoveLoneMarks(RowLists& rows, int width, int height, int xResolution, int yResolution);
} // namespace vexaqa
