/*
 *  VexAQA.h
 *
 *  Page-quality analysis of a bitonal page held as run lists (ImageRuns,
 *  black pixels are the runs): is the page blank, and which way up does its
 *  text lie.  Plain functions with C linkage over records passed by pointer
 *  and owned by the caller; the page travels as an untyped pointer to a
 *  wsximaging::ImageRuns.
 *
 *  Sibling files:
 *      PageParams.cpp           VexAQAFillPageParams()
 *      BlankAnalysis.cpp        VexAQABlankAnalyze(), VexAQADetectBlank()
 *      BlobSearch.cpp           VexFindBlobs(), VexAQAFindBlobs()
 *      CharacterStatistics.cpp  VexBlobFoundCallback(), CharAnalysis(),
 *                               class statistics
 *      OrientationAnalysis.cpp  VexAQADetectRotation(), text area and
 *                               alignment, debug record
 *
 *  Results: 0 for success; -2 for a missing record; -3 for missing memory,
 *  missing run lists or a page the analysis cannot take.  Lengths handed in
 *  are hundredths of an inch, turned into pixels with the page resolution
 *  as resolution x value / 100 + 0.5, truncated.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        VEX_AQA_OK = 0,
        VEX_AQA_MISSING = -2,
        VEX_AQA_BAD_PAGE = -3
    };

    /* Size and resolutions of the analysed page. */
    typedef struct VexPageParamsStruct
    {
        int32_t width;
        int32_t height;
        int32_t xResolution;
        int32_t yResolution;
    } VexPageParamsStruct;

    /* Insets in pixels that narrow the analysed area. */
    typedef struct VexAnalyzeRegionStruct
    {
        int32_t top;
        int32_t bottom;
        int32_t left;
        int32_t right;
    } VexAnalyzeRegionStruct;

    /* What the caller asks of the blank test. */
    typedef struct VexBlankSettingsStruct
    {
        int32_t mode;    /* 0 ink structure, any other value pure coverage */
        int32_t level;   /* sensitivity 0 to 4 */
        float threshold; /* fraction of the area */
    } VexBlankSettingsStruct;

    /* The settings the analysis works with, built by VexAQADetectBlank(). */
    typedef struct VexBlankSettingsExStruct
    {
        int32_t bandHeight; /* hundredths of an inch */
        int32_t bandsAllowed;
        int32_t inkPerRow; /* hundredths of an inch */
        float threshold;
        float runAllowance; /* run ends allowed per analysed row */
        int32_t noiseTest;
        int32_t noiseRunLength; /* hundredths of an inch */
        int32_t longRunsExcluded;
        int32_t longRunLength; /* hundredths of an inch */
        int32_t mode;
        int32_t fullResults;
    } VexBlankSettingsExStruct;

    typedef struct VexBlankResultsStruct
    {
        int32_t noisyPage;
        int32_t noisyRows;
        int32_t analysedRows;
        int32_t fewBands;
        int32_t denseBands;
        int32_t fewRuns;
        int32_t runEnds; /* two per counted run */
        int32_t withinThreshold;
        float blackFraction;
        int32_t xResolution;
        int32_t yResolution;
    } VexBlankResultsStruct;

    /* Orientation analysis mode: 0 decide everything; 1 the text lines run
 * across the rows (1 or 3 only); 2 they run down (2 or 4 only). */
    typedef struct VexDetectSettingsStruct
    {
        int32_t mode;
    } VexDetectSettingsStruct;

    /* 1 upright, 2 turned a quarter clockwise, 3 upside down, 4 turned a quarter
 * counter-clockwise; confidences 0 to 100 (direction, axis). */
    typedef struct VexOrientStruct
    {
        int32_t orientation;
        int32_t confidence;
        int32_t axisConfidence;
    } VexOrientStruct;

    /* One blob (8-connected black pixels) as the blob search hands it on. */
    typedef struct VexBlobStatStruct
    {
        int32_t tallJoins;  /* joins of two parts each at least 3 rows high */
        int32_t joinPixels; /* pixel count at the last such join */
        int32_t top;
        int32_t left;
        int32_t right;
        int32_t bottom;
        int32_t pixels;
        int32_t runs;
    } VexBlobStatStruct;

    /* Per-blob callback: 0 go on, 1 stop with result 0, any other value stop
 * with that value as the search's result. */
    typedef int32_t (*VexBlobCallback)(VexBlobStatStruct* blob, void* userData);

    typedef struct VexBlobsFindStruct
    {
        int32_t blobLimit; /* 0 means 250000; negative is refused */
        VexBlobCallback callback;
        int32_t blackTotal;     /* set by the search */
        int32_t blobsDelivered; /* set by the search */
        void* userData;
    } VexBlobsFindStruct;

    /* Statistics of one size class of character blobs. */
    typedef struct VexCharStatStruct
    {
        int32_t count;
        int32_t heightSum;
        int32_t widthSum;
        int32_t runSum;
        int32_t pixelSum;
        int32_t leftHeavy;
        int32_t rightHeavy;
        int32_t sidesBalanced;
        int32_t topHeavy;
        int32_t bottomHeavy;
        int32_t endsBalanced;
        int32_t tallJoinSum;
        int32_t joinPixelSum;
    } VexCharStatStruct;

    enum
    {
        VEX_CLASS_SMALL = 0,
        VEX_CLASS_MEDIUM = 1,
        VEX_CLASS_LARGE = 2,
        VEX_CLASS_TEXT_AREA = 4,
        /* Kept blobs listed in the debug record, and one more for the text area. */
        VEX_DEBUG_BLOBS = 2999,
        VEX_DEBUG_RECORDS = VEX_DEBUG_BLOBS + 1
    };

    typedef struct VexDebugBoxStruct
    {
        int32_t left;
        int32_t top;
        int32_t right;
        int32_t bottom;
        int32_t sizeClass;
    } VexDebugBoxStruct;

    /* What an orientation analysis saw, for whoever wants to look. */
    typedef struct VexDRDebugStruct
    {
        int32_t blackTotal;
        int32_t blobCount;
        int32_t recordCount;
        int32_t selectedCount;
        int32_t heightSum;
        int32_t widthSum;
        int32_t runSum;
        int32_t pixelSum;
        int32_t leftHeavy;
        int32_t rightHeavy;
        int32_t sidesBalanced;
        int32_t topHeavy;
        int32_t bottomHeavy;
        int32_t endsBalanced;
        int32_t tallJoinSum;
        int32_t joinPixelSum;
        int32_t selectedClass;
        int32_t minHeight;
        int32_t minWidth;
        int32_t minArea;
        int32_t tooSmall;
        int32_t tooBig;
        int32_t tooElongated;
        int32_t tooSparse;
        int32_t tooManyRuns;
        int32_t tooHollow;
        int32_t textLeft;
        int32_t textRight;
        int32_t textTop;
        int32_t textBottom;
        int32_t lightRows;
        int32_t lightColumns;
        int32_t topScore;
        int32_t bottomScore;
        int32_t leftScore;
        int32_t rightScore;
        VexDebugBoxStruct records[VEX_DEBUG_RECORDS];
    } VexDRDebugStruct;

    /* Width, height and both resolutions of an ImageRuns; -2 for a missing
 * argument. */
    int32_t VexAQAFillPageParams(void* runs, VexPageParamsStruct* params);

    int32_t VexAQABlankAnalyze(void* runs, const VexAnalyzeRegionStruct* region,
                               const VexBlankSettingsExStruct* settings, VexBlankResultsStruct* results);
    int32_t VexAQADetectBlank(void* runs, const VexAnalyzeRegionStruct* region, const VexBlankSettingsStruct* settings,
                              int32_t* isBlank, VexBlankResultsStruct* results);

    int32_t VexFindBlobs(uint16_t** rowRuns, const VexPageParamsStruct* params, VexBlobsFindStruct* request);
    int32_t VexAQAFindBlobs(void* runs, VexBlobsFindStruct* request);

    int32_t VexAQADetectRotation(void* runs, const VexDetectSettingsStruct* settings, VexOrientStruct* orientation,
                                 VexDRDebugStruct* debug);

#ifdef __cplusplus
}

namespace vexaqa
{
/// The blank test under its old name; forwards to VexAQADetectBlank().
int32_t test(void* runs, const VexAnalyzeRegionStruct* region, const VexBlankSettingsStruct* settings, int32_t* isBlank,
             VexBlankResultsStruct* results);
} // namespace vexaqa
#endif
