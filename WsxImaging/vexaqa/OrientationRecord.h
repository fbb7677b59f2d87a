/*
 *  OrientationRecord.h
 *
 *  The working record of one orientation analysis and the steps that fill
 *  it, shared by CharacterStatistics.cpp and OrientationAnalysis.cpp (and
 *  open to the tests).
 *
 *  Counters and class statistics start at 1, not 0, so that every ratio
 *  the decision takes has a divisor and a page needs 19 character blobs
 *  before it can decide anything.
 */
#pragma once

#include "WsxImaging/vexaqa/VexAQA.h"

#include <cstdint>
#include <vector>

namespace vexaqa
{
/// The box of one character blob (inclusive).
struct CharBox
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

/// How often neighbouring characters share one edge of their boxes (along
/// the line's slope) but not the other: along a text line, neighbours
/// mostly stand on one baseline while their tops differ (x-height,
/// ascenders, capitals).
struct EdgeMatches
{
    int32_t first = 0;  // bottoms (lines across) or lefts (lines down) only
    int32_t second = 0; // tops (lines across) or rights (lines down) only
    int32_t both = 0;   // both edges
    int32_t pairs = 0;  // every pair of neighbours compared
};

struct VexAQAStruct
{
    int32_t blackTotal = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;

    int32_t blobCount = 0;   // every blob handed to the callback
    int32_t recordCount = 0; // boxes listed in the debug record

    VexCharStatStruct selected{};
    int32_t selectedClass = VEX_CLASS_SMALL;
    VexCharStatStruct classes[3]{}; // small, medium, large

    int32_t minHeight = 0; // rows minus one
    int32_t minWidth = 0;  // columns minus one
    int32_t minArea = 0;

    int32_t tooSmall = 0;
    int32_t tooBig = 0;
    int32_t tooElongated = 0;
    int32_t tooSparse = 0;
    int32_t tooManyRuns = 0;
    int32_t tooHollow = 0;

    int32_t textLeft = 0;
    int32_t textRight = 0;
    int32_t textTop = 0;
    int32_t textBottom = 0;
    int32_t lightRows = 0;
    int32_t lightColumns = 0;

    // Density buckets 0 to 4 of the edge quarters of the text area, then
    // the four alignment scores.
    int32_t topBuckets[5]{};
    int32_t bottomBuckets[5]{};
    int32_t leftBuckets[5]{};
    int32_t rightBuckets[5]{};
    int32_t topScore = 0;
    int32_t bottomScore = 0;
    int32_t leftScore = 0;
    int32_t rightScore = 0;

    // Every character blob, for the baseline cue.
    std::vector<CharBox> characters;
    EdgeMatches acrossEdges; // neighbours side by side
    EdgeMatches downEdges;   // neighbours one above the other

    uint16_t** rows = nullptr;
    VexDRDebugStruct* debug = nullptr;
    VexOrientStruct working{1, 0, 0};
};

/// Black mass of a blob's box by side.
struct BoxMass
{
    int32_t left = 0;    // left band: the left column and the band columns after it
    int32_t right = 0;   // right band
    int32_t top = 0;     // top band of rows, every sampled column
    int32_t bottom = 0;  // bottom band of rows
    int32_t sampled = 0; // every sampled black pixel
};

/// Minimums (height and width 5, area width x height / 100000 of the page)
/// and counters at 1.
void InitBlobStats(VexAQAStruct& record);
/// Every value of the three class statistics at 1.
void InitCharStats(VexAQAStruct& record);
/// Black pixels of the box top..bottom x left..right (inclusive) in bands.
BoxMass CharAnalysis(uint16_t* const* rows, int top, int left, int bottom, int right);
/// The character test: the blob callback of the orientation analysis;
/// `userData` is the VexAQAStruct.  Always 0 (go on).
int32_t VexBlobFoundCallback(VexBlobStatStruct* blob, void* userData);
/// The class with the most blobs becomes the selected one (ties go to the
/// larger class).
void SelectCharStatistics(VexAQAStruct& record);
/// Text area, light rows and columns, density buckets and the four scores.
void CheckLinesAndAlignment(VexAQAStruct& record, uint16_t* const* rows, uint16_t* const* columns);
/// 1 + b0 / 5 + b1 / 4 + b2 / 3 + b3 / 2 + b4 of five density buckets.
int32_t CalculateFinishAlignment(const int32_t buckets[5]);
/// The record's counters into the debug record (its box list is already
/// there).
void FillDebugStatistics(const VexAQAStruct& record, VexDRDebugStruct& debug);
/// Counts, for neighbouring characters side by side and one above the
/// other, how often only their near edges match (bottoms, lefts) and how
/// often only their far edges do (tops, rights).
void CompareNeighbourEdges(VexAQAStruct& record);
/// Appends a box to the debug list when there is one and it has room.
void AppendDebugBox(VexAQAStruct& record, int left, int top, int right, int bottom, int sizeClass);
} // namespace vexaqa
