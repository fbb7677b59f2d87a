/*
 *  BlankAnalysis.cpp
 *
 *  Is a page blank?  Decided from the run lists of its rows, in which black
 *  pixels are the runs.
 *
 *      VexAQABlankAnalyze()   noise, ink, bands of inked rows, run count
 *      VexAQADetectBlank()    settings from mode and level, then the verdict
 *      vexaqa::test()         forwards to VexAQADetectBlank()
 *
 *  The ink-structure test (mode 0) calls a page blank when it has no more
 *  bands of inked rows than its level allows, few runs, and hardly any ink
 *  or hardly any paper: a sheet with a few specks and a sheet scanned
 *  against a black lid are both "nothing written".  The coverage test (any
 *  other mode) only weighs the ink against a fraction of the area.
 *
 *  Pages of up to 32767 rows are analysed: the analysis keeps no memory per
 *  row, so the tall pages of 600 dpi scans (a legal page has 8400 rows) get
 *  a verdict instead of a failure that would read as "not blank".
 */
#include "WsxImaging/vexaqa/PageAccess.h"
#include "WsxImaging/vexaqa/VexAQA.h"

#include <algorithm>
#include <cstdint>

namespace
{
// A run of inked rows: how long it is now, and how many long ones ended.
struct BandCounter
{
    int rows = 0;
    int bands = 0;

    void addRow(bool inked, int minimumRows)
    {
        if (inked)
        {
            ++rows;
            return;
        }
        // A band still open at the last row is never ended, so not counted.
        if (rows > 0 && rows >= minimumRows)
            ++bands;
        rows = 0;
    }
};

// Whether the insets leave rows and columns of the page to analyse.
bool regionHoldsPixels(wsximaging::ImageRuns& page, const VexAnalyzeRegionStruct& region)
{
    const int last = std::min(page.getHeight() - region.bottom, static_cast<int>(page.getRowCount()));
    return last > region.top && page.getWidth() - region.right > region.left;
}

// Rows with at least three short runs inside the area: scanner noise.
int countNoisyRows(std::uint32_t* const* rows, int first, int last, int left, int right, int shortLength, int enough)
{
    int noisy = 0;
    for (int y = first; y < last; ++y)
    {
        const vexaqa::Positions32 p = vexaqa::positionsOf(rows[y]);
        int shortRuns = 0;
        for (int i = 0; i + 1 < p.count; i += 2)
        {
            const int begin = static_cast<int>(p.begin[i]);
            const int end = static_cast<int>(p.begin[i + 1]);
            if (end >= right)
                break;
            if (begin > left && end - begin <= shortLength)
                ++shortRuns;
        }
        if (shortRuns >= 3 && ++noisy >= enough)
            break;
    }
    return noisy;
}
} // namespace

/*!
 *  VexAQABlankAnalyze()
 *
 *      runs       an ImageRuns whose row lists hold the black pixels
 *      region     insets in pixels (top, bottom, left, right rows and
 *                 columns left out); all zero for the whole page
 *      settings   the extended settings (lengths in hundredths of an inch)
 *      results    out: the statistics
 *
 *  Return: 0; -2 when region, settings or results are missing; -3 without
 *          run lists, for a page of more than 32767 rows or for a negative
 *          inset.
 *
 *  Notes:
 *      (1) When the insets leave no rows or no columns the answer is 0 and
 *          the results are not touched.
 *      (2) Without full results the walk stops as soon as the outcome is
 *          fixed: too many runs or bands (mode 0), or too much ink (other
 *          modes).  The counts are then those of the rows seen so far.
 *      (3) A page is noisy when a quarter of its analysed rows carry three
 *          or more runs no longer than the noise run length; such runs are
 *          then not ink.
 *      (4) Rows are limited to the lists the page holds, so a page whose
 *          height claims more rows than it has lists is never read beyond
 *          them.
 */
int32_t VexAQABlankAnalyze(void* runs, const VexAnalyzeRegionStruct* region, const VexBlankSettingsExStruct* settings,
                           VexBlankResultsStruct* results)
{
    if (!region || !settings || !results)
        return VEX_AQA_MISSING;
    wsximaging::ImageRuns* page = vexaqa::pageOf(runs);
    if (!page || page->getHeight() > vexaqa::kMaxPageSide || page->getWidth() > vexaqa::kMaxPageSide)
        return VEX_AQA_BAD_PAGE;
    if (region->top < 0 || region->bottom < 0 || region->left < 0 || region->right < 0)
        return VEX_AQA_BAD_PAGE;
    std::uint32_t** rows = page->getRuns32(wsximaging::VEX_RUNS_ROWS);
    if (!rows || page->getRowCount() == 0)
        return VEX_AQA_BAD_PAGE;

    if (!regionHoldsPixels(*page, *region))
        return VEX_AQA_OK;
    const int first = region->top;
    const int last = std::min(page->getHeight() - region->bottom, static_cast<int>(page->getRowCount()));
    const int left = region->left;
    const int right = page->getWidth() - region->right;
    const int analysedRows = last - first;

    const int xResolution = page->getXResolution();
    const int yResolution = page->getYResolution();
    const bool full = settings->fullResults != 0;
    const bool structureTest = settings->mode == 0;

    // Noise first: it decides what counts as ink below.
    int noisyRows = 0;
    bool noisy = false;
    int noiseLength = 0;
    if (settings->noiseTest)
    {
        const int shortLength = vexaqa::pixelsOf(settings->noiseRunLength, xResolution);
        const int quarter = std::max(1, analysedRows / 4);
        noisyRows = countNoisyRows(rows, first, last, left, right, shortLength, full ? analysedRows + 1 : quarter);
        noisy = noisyRows >= quarter;
        noiseLength = noisy ? shortLength : 0;
    }

    const int bandRows = vexaqa::pixelsOf(settings->bandHeight, yResolution);
    const int inkPerRow = vexaqa::pixelsOf(settings->inkPerRow, xResolution);
    const int longLength = vexaqa::pixelsOf(settings->longRunLength, xResolution);
    const double area = static_cast<double>(right - left) * analysedRows;
    const double inkLimit = static_cast<double>(settings->threshold) * area;
    const double runEndsAllowed = static_cast<double>(analysedRows) * settings->runAllowance;

    std::int64_t inkSum = 0;
    std::int64_t runEnds = 0;
    BandCounter bands;
    BandCounter denseBands;
    for (int y = first; y < last; ++y)
    {
        const vexaqa::Positions32 p = vexaqa::positionsOf(rows[y]);
        std::int64_t fullInk = 0;
        std::int64_t shortInk = 0;
        bool tooManyRuns = false;
        for (int i = 0; i + 1 < p.count; i += 2)
        {
            const int begin = static_cast<int>(p.begin[i]);
            const int end = static_cast<int>(p.begin[i + 1]);
            if (end < left)
                continue;
            if (begin > right)
                break;
            const int length = std::min(end, right) - std::max(begin, left);
            if (length <= noiseLength)
                continue;
            fullInk += length;
            if (settings->longRunsExcluded && length > longLength)
                continue;
            shortInk += length;
            runEnds += 2;
            if (structureTest && !full && static_cast<double>(runEnds) > runEndsAllowed)
            {
                tooManyRuns = true;
                break;
            }
        }
        if (tooManyRuns)
            break;
        inkSum += fullInk;
        if (!structureTest && !full && static_cast<double>(inkSum) > inkLimit)
            break;
        bands.addRow(shortInk > inkPerRow, bandRows);
        denseBands.addRow(fullInk > inkPerRow, bandRows);
        if (structureTest && !full && bands.bands > settings->bandsAllowed)
            break;
    }

    results->noisyPage = noisy ? 1 : 0;
    results->noisyRows = noisyRows;
    results->analysedRows = analysedRows;
    results->fewBands = bands.bands <= settings->bandsAllowed ? 1 : 0;
    results->denseBands = denseBands.bands;
    results->fewRuns = runEndsAllowed >= static_cast<double>(runEnds) ? 1 : 0;
    results->runEnds = static_cast<int32_t>(std::min<std::int64_t>(runEnds, INT32_MAX));
    results->withinThreshold = static_cast<double>(inkSum) <= inkLimit ? 1 : 0;
    results->blackFraction = static_cast<float>(static_cast<double>(inkSum) / area);
    results->xResolution = xResolution;
    results->yResolution = yResolution;
    return VEX_AQA_OK;
}

/*!
 *  VexAQADetectBlank()
 *
 *      runs       an ImageRuns whose row lists hold the black pixels
 *      region     insets in pixels; all zero for the whole page
 *      settings   mode, sensitivity level 0 to 4, threshold (fraction)
 *      isBlank    out: 1 blank, 0 not blank
 *      results    out: the statistics, or null
 *
 *  Return: 0; -2 without settings, answer or region; -3 as for
 *          VexAQABlankAnalyze().
 *
 *  Notes:
 *      (1) Level sets how much structure a blank page may have in mode 0:
 *          bands of inked rows allowed 0, 0, 0, 1, 2 and run ends per row
 *          0.4, 1.5, 4.5, 2.0, 4.0 for levels 0 to 4 (other levels: no band,
 *          no run).
 *      (2) Mode 0: blank when it has few bands, few runs, and a black
 *          fraction of at most 0.05 or at least 0.95.  Other modes: blank
 *          when its ink lies within the threshold.
 *      (3) The answer is written whenever settings and answer are there: 0
 *          when the analysis fails or the insets leave nothing to analyse
 *          (the results record is then not read).
 *      (4) Given a results record the analysis never stops early, so the
 *          record holds the whole page's statistics.
 */
int32_t VexAQADetectBlank(void* runs, const VexAnalyzeRegionStruct* region, const VexBlankSettingsStruct* settings,
                          int32_t* isBlank, VexBlankResultsStruct* results)
{
    if (!settings || !isBlank)
        return VEX_AQA_MISSING;
    *isBlank = 0;
    if (!region)
        return VEX_AQA_MISSING;

    static const float kRunAllowance[5] = {0.4f, 1.5f, 4.5f, 2.0f, 4.0f};
    const bool structureTest = settings->mode == 0;
    const bool knownLevel = settings->level >= 0 && settings->level <= 4;
    VexBlankSettingsExStruct extended{};
    extended.bandHeight = 4;
    extended.bandsAllowed = structureTest ? (settings->level == 3 ? 1 : settings->level == 4 ? 2 : 0) : 0;
    extended.inkPerRow = 4;
    extended.threshold = settings->threshold;
    extended.runAllowance = structureTest && knownLevel ? kRunAllowance[settings->level] : 0.0f;
    extended.noiseTest = structureTest ? 1 : 0;
    extended.noiseRunLength = structureTest ? 1 : 0;
    extended.longRunsExcluded = structureTest ? 1 : 0;
    extended.longRunLength = structureTest ? 50 : 2000;
    extended.mode = settings->mode;
    extended.fullResults = results ? 1 : 0;

    VexBlankResultsStruct own{};
    VexBlankResultsStruct* record = results ? results : &own;
    const int32_t status = VexAQABlankAnalyze(runs, region, &extended, record);
    // Nothing analysed is no evidence of a blank page, whatever the caller's
    // record held before.
    if (status != VEX_AQA_OK || !regionHoldsPixels(*vexaqa::pageOf(runs), *region))
        return status;

    bool blank;
    if (!structureTest)
        blank = record->withinThreshold != 0;
    else
        blank =
            record->fewBands && record->fewRuns && (record->blackFraction <= 0.05f || record->blackFraction >= 0.95f);
    *isBlank = blank ? 1 : 0;
    return status;
}

namespace vexaqa
{
int32_t test(void* runs, const VexAnalyzeRegionStruct* region, const VexBlankSettingsStruct* settings, int32_t* isBlank,
             VexBlankResultsStruct* results)
{
    return VexAQADetectBlank(runs, region, settings, isBlank, results);
}
} // namespace vexaqa
