/*
 *  CharacterTest.cpp
 *
 *  Which blobs look like characters, how big they are, and on which side of
 *  its box each one carries its black mass.
 *
 *      InitBlobStats(), InitCharStats()   minimums and counters
 *      CharAnalysis()                     black mass of a box by side
 *      VexBlobFoundCallback()             the character test, per blob
 *      SelectCharStatistics()             the size class to decide with
 *      AppendDebugBox()                   the debug record's box list
 *
 *  Latin text carries more black on the left of its letters (stems of b,
 *  h, k, n, p, r, E, F, L...) than on the right; a page turned by a quarter
 *  shows that as more black at the top or bottom.  OrientationAnalysis.cpp
 *  turns the counts gathered here into a decision.
 */
#include "WsxImaging/vexaqa/OrientationRecord.h"
#include "WsxImaging/vexaqa/PageAccess.h"

#include <algorithm>
#include <cstdint>

namespace vexaqa
{
namespace
{
// Black pixels of one 16-bit run list in the columns [from, to).
int32_t blackIn(const uint16_t* list, int from, int to)
{
    if (from >= to)
        return 0;
    const Positions16 p = positionsOf(list);
    const int pairs = p.count / 2;
    // First run whose end lies beyond `from`: ends grow from run to run.
    int lo = 0;
    int hi = pairs;
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        if (p.begin[2 * mid + 1] <= from)
            lo = mid + 1;
        else
            hi = mid;
    }
    int32_t count = 0;
    for (int k = lo; k < pairs; ++k)
    {
        const int begin = p.begin[2 * k];
        if (begin >= to)
            break;
        const int end = p.begin[2 * k + 1];
        count += std::min(end, to) - std::max(begin, from);
    }
    return count;
}

void addToClass(VexCharStatStruct& stat, const VexBlobStatStruct& blob, const BoxMass& mass)
{
    stat.count += 1;
    stat.heightSum += blob.bottom - blob.top + 1;
    stat.widthSum += blob.right - blob.left + 1;
    stat.runSum += blob.runs;
    stat.pixelSum += blob.pixels;
    if (mass.right < mass.left)
        stat.leftHeavy += 1;
    else if (mass.left < mass.right)
        stat.rightHeavy += 1;
    else
        stat.sidesBalanced += 1;
    if (mass.bottom < mass.top)
        stat.topHeavy += 1;
    else if (mass.top < mass.bottom)
        stat.bottomHeavy += 1;
    else
        stat.endsBalanced += 1;
    stat.tallJoinSum += blob.tallJoins;
    stat.joinPixelSum += blob.joinPixels;
}
} // namespace

void InitBlobStats(VexAQAStruct& record)
{
    record.minHeight = 5;
    record.minWidth = 5;
    record.minArea = static_cast<int32_t>(static_cast<std::int64_t>(record.width) * record.height / 100000);
    record.blobCount = 1;
    record.tooSmall = 1;
    record.tooBig = 1;
    record.tooElongated = 1;
    record.tooSparse = 1;
    record.tooManyRuns = 1;
    record.tooHollow = 1;
}

void InitCharStats(VexAQAStruct& record)
{
    for (VexCharStatStruct* stat : {&record.classes[0], &record.classes[1], &record.classes[2], &record.selected})
        *stat = VexCharStatStruct{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
}

/*!
 *  CharAnalysis()
 *
 *      rows                       16-bit row run lists of the page
 *      top, left, bottom, right   the box, inclusive
 *
 *  Return: black mass in the left band, right band, top band and bottom
 *          band, and every sampled black pixel.
 *
 *  Notes:
 *      (1) Band width b = (right - left) / 4 when right - left is below 44,
 *          else 10: the left band is the left column and the b columns
 *          after it, the right band the b columns before the right column
 *          and the right column; the columns between are sampled too.  A box
 *          whose right - left is not above 2 x b samples only its two edge
 *          columns.
 *      (2) Band height g = 10 rows when the box is more than 42 rows high,
 *          else a quarter of its rows: the first g rows are the top band,
 *          the last g rows the bottom band.
 *      (3) A box one row high or one column wide gives zeros.
 */
BoxMass CharAnalysis(uint16_t* const* rows, int top, int left, int bottom, int right)
{
    BoxMass mass;
    const int w = right - left;
    const int h = bottom - top;
    if (w <= 0 || h <= 0 || !rows)
        return mass;
    const int band = w < 44 ? w / 4 : 10;
    const int boxRows = h + 1;
    const int bandRows = boxRows > 42 ? 10 : boxRows / 4;
    const bool edgesOnly = w <= 2 * band;
    for (int y = top; y <= bottom; ++y)
    {
        const uint16_t* list = rows[y];
        int32_t leftMass;
        int32_t rightMass;
        int32_t rowMass;
        if (edgesOnly)
        {
            leftMass = blackIn(list, left, left + 1);
            rightMass = blackIn(list, right, right + 1);
            rowMass = leftMass + rightMass;
        }
        else
        {
            leftMass = blackIn(list, left, left + band + 1);
            rightMass = blackIn(list, right - band, right + 1);
            rowMass = leftMass + rightMass + blackIn(list, left + band + 1, right - band);
        }
        mass.left += leftMass;
        mass.right += rightMass;
        mass.sampled += rowMass;
        if (y < top + bandRows)
            mass.top += rowMass;
        if (y > bottom - bandRows)
            mass.bottom += rowMass;
    }
    return mass;
}

/*!
 *  VexBlobFoundCallback()
 *
 *      blob       the finished blob
 *      userData   the VexAQAStruct of the analysis
 *
 *  Return: 0 (go on).
 *
 *  Notes:
 *      (1) With w = right - left and h = bottom - top, exactly one counter
 *          grows per blob, in this order of tests: too big (a tenth of the
 *          page), too elongated (sides more than 10 : 1), too small (below
 *          the minimum size or area, or one pixel wide or high), too sparse
 *          (at most 14 % of its box), too many runs (over four a row but
 *          at most 35 % runs per pixel), too hollow (at least 36 % runs per
 *          pixel while other black in its box makes up more than a tenth),
 *          else a character.
 *      (2) A character is large when a side reaches a fiftieth of the page,
 *          small when both stay below a 175th, medium otherwise.
 *      (3) A box without sampled black is not hollow.
 */
int32_t VexBlobFoundCallback(VexBlobStatStruct* blob, void* userData)
{
    VexAQAStruct* record = static_cast<VexAQAStruct*>(userData);
    if (!blob || !record)
        return 0;
    record->blobCount += 1;
    const int w = blob->right - blob->left;
    const int h = blob->bottom - blob->top;
    const int pageWidth = record->width;
    const int pageHeight = record->height;

    if (w >= pageWidth / 10 || h >= pageHeight / 10)
    {
        record->tooBig += 1;
        return 0;
    }
    if ((w + 1) / (h + 1) > 10 || (h + 1) / (w + 1) > 10)
    {
        record->tooElongated += 1;
        return 0;
    }
    const std::int64_t area = static_cast<std::int64_t>(w + 1) * (h + 1);
    if ((w < record->minWidth && h < record->minHeight) || w == 0 || h == 0 || area <= record->minArea)
    {
        record->tooSmall += 1;
        return 0;
    }
    const std::int64_t pixels = blob->pixels;
    const std::int64_t runs = blob->runs;
    if (pixels * 100 / area <= 14)
    {
        record->tooSparse += 1;
        return 0;
    }
    if (runs * 100 / (h + 1) > 400 && runs * 100 / pixels <= 35)
    {
        record->tooManyRuns += 1;
        return 0;
    }
    const BoxMass mass = CharAnalysis(record->rows, blob->top, blob->left, blob->bottom, blob->right);
    if (runs * 100 / pixels >= 36 && mass.sampled > 0 && pixels * 100 / mass.sampled < 90)
    {
        record->tooHollow += 1;
        return 0;
    }

    int sizeClass = VEX_CLASS_MEDIUM;
    if (w >= pageWidth / 50 || h >= pageHeight / 50)
        sizeClass = VEX_CLASS_LARGE;
    else if (w < pageWidth / 175 && h < pageHeight / 175)
        sizeClass = VEX_CLASS_SMALL;
    AppendDebugBox(*record, blob->left, blob->top, blob->right, blob->bottom, sizeClass);
    record->characters.push_back(CharBox{blob->left, blob->top, blob->right, blob->bottom});
    addToClass(record->classes[sizeClass], *blob, mass);
    return 0;
}

void SelectCharStatistics(VexAQAStruct& record)
{
    const int32_t small = record.classes[VEX_CLASS_SMALL].count;
    const int32_t medium = record.classes[VEX_CLASS_MEDIUM].count;
    const int32_t large = record.classes[VEX_CLASS_LARGE].count;
    if (small > medium && small > large)
        record.selectedClass = VEX_CLASS_SMALL;
    else if (medium > large)
        record.selectedClass = VEX_CLASS_MEDIUM;
    else
        record.selectedClass = VEX_CLASS_LARGE;
    record.selected = record.classes[record.selectedClass];
}

void AppendDebugBox(VexAQAStruct& record, int left, int top, int right, int bottom, int sizeClass)
{
    // Blobs fill at most 2999 entries, so the text area always finds room.
    const int capacity = sizeClass == VEX_CLASS_TEXT_AREA ? VEX_DEBUG_RECORDS : VEX_DEBUG_BLOBS;
    if (!record.debug || record.recordCount >= capacity)
        return;
    record.debug->records[record.recordCount] = VexDebugBoxStruct{left, top, right, bottom, sizeClass};
    record.recordCount += 1;
}
} // namespace vexaqa
