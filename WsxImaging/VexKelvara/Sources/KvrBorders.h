/*
 *  KvrBorders.h
 *
 *  Black borders and punch holes. A border is the scanner's background
 *  around a smaller sheet, a book fold's shadow or a dark strip along an
 *  edge: each side's border is detected over whole byte columns (8-row
 *  bands for the top and bottom), its ragged inner edge is followed row by
 *  row into a profile, bumps where the border touches text are cut back,
 *  the border is whitened, and specks left near the cleaned edge go too.
 *  Punch holes are round black dots of a given size near the page edges.
 *
 *    Borders     _KvrBorderRemovalExt, _KvrBorderRemovalEx,
 *                BorderRemovalLocalEx, GetAverLRInt, GetAverTBInt,
 *                SmoothHist, RemoveHistBump, _RemoveBorderNoise
 *    Holes       _KvrPunchHolesRemoval, _KvrPunchHolesRemovalEx,
 *                PunchHoleRemovalLocal, RemovePunchRect, AnalyzeRoundRect,
 *                CheckCorner
 *    Records     KvrAllocImgBorders, KvrFreeImgBorders, KvrAllocRectSet,
 *                KvrFreeRectSet
 *
 *  Sibling files: KvrSpecks.cpp (the noise worker), KvrObjects.cpp (the
 *  object iterator), KvrRuns.cpp (runs and row spans).
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"
#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>

/* Content rectangle of border removal, 32-bit sides. */
struct tagRECT
{
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

/* One side's border: its rectangle, whether it was found, its profile of
 * depths from the image edge (one a row for left and right, one a column
 * for top and bottom) and the smallest smoothed depth. */
struct tag_BORDER_PARAM
{
    tag_RECT rect;
    std::int32_t found;
    std::int16_t* profile;
    std::int64_t length;
    std::int16_t minDepth;
};

/* The four sides in the order left, top, right, bottom. */
struct tag_IMGBORDERS
{
    tag_BORDER_PARAM side[4];
};
enum KvrBorderSide
{
    kKvrSideLeft = 0,
    kKvrSideTop = 1,
    kKvrSideRight = 2,
    kKvrSideBottom = 3
};

/* Border parameters; the entries fill the defaults, the caller gives the
 * largest depths and the mode. */
struct tag_BRDR_PARAM
{
    std::int16_t nAverThr;
    std::int16_t nGap;
    std::int16_t nInitWidth;
    std::int16_t nExtend;
    std::int16_t nNoiseAlong;
    std::int16_t nNoiseAcross;
    std::int16_t nNoisePixels;
    std::int16_t nNoiseReserved;
    std::int32_t bRepair;
    std::int32_t bRemoveBump;
    tag_RECT rMaxWidth; /* left, top, right, bottom; 0 or beyond half: half */
    std::int32_t nMode; /* not 0: a page over 70 % black is left alone */
};

/* Punch holes: band depths (fractions of the width for left and right, of
 * the height for top and bottom), hole sizes in pixels, removed boxes. */
struct tag_EDGES
{
    double left;
    double right;
    double top;
    double bottom;
};
struct tag_HOLES
{
    std::int32_t maxSize;
    std::int32_t minSize;
};
#pragma pack(push, 1)
struct tag_HOLES_PARAM
{
    std::int32_t maxSize;
    std::int32_t minSize;
    std::int32_t tolerance;
    std::uint32_t isolated;
    double left;
    double right;
    double top;
    double bottom;
};
#pragma pack(pop)
struct tag_RECTSET
{
    std::int64_t count;
    tag_RECT* rects;
    std::int64_t capacity;
};

constexpr int kKvrProgressBorders = 58;
constexpr int kKvrProgressPunchHoles = 83;

int KvrAllocImgBorders(tag_IMGBORDERS** out);
int KvrFreeImgBorders(tag_IMGBORDERS* borders);
int KvrAllocRectSet(tag_RECTSET** out);
int KvrFreeRectSet(tag_RECTSET* set);
/* Appends a rectangle, doubling the array; -1 without memory. */
int KvrRectSetAppend(tag_RECTSET* set, const tag_RECT& rect);

/*!
 *  _KvrBorderRemovalExt
 *
 *      Input:  handle (image or region, changed in place)
 *              maxWidths (largest depth per side: left, top, right, bottom;
 *                         null, 0, negative or beyond half the page: half)
 *              content (out, or null: the page inside the borders)
 *              mode (not 0: a page more than 70 % black is left alone)
 *              profiles (out, or null: the four border profiles, released
 *                        by the caller with KvrFreeImgBorders)
 *      Return: 1 something whitened, 0 nothing, -1 no memory, -3 bad
 *              noise limits, -4 bad handle, -42 cancelled
 *
 *  Notes:
 *      (1) The content rectangle runs from its left and top fields up to,
 *          not including, its right and bottom fields: left and top are
 *          the first pixel past the left and top borders (their depth),
 *          right and bottom the first pixel of the right and bottom
 *          borders. So the borders are left, top, W - right and H - bottom
 *          wide. A side without a border leaves its field at 0.
 *      (2) Where the border touches something that juts into the page (a
 *          text line, a photo), the border is cut back at the first gap of
 *          three white pixels past its earlier edge.
 *      (3) A sheet on a dark surround wider than 200 pixels: the surround
 *          beyond 160 pixels of the sheet is whitened, the sheet with the
 *          rest is cleaned as a page of its own, whose profiles are the
 *          ones handed out, and the content is the sheet's rectangle.
 */
int _KvrBorderRemovalExt(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode, tag_IMGBORDERS** profiles);
int _KvrBorderRemovalEx(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode);
int BorderRemovalLocalEx(tag__IMAGE* image, tag_BRDR_PARAM* param, int level, tagRECT* content,
                         tag_IMGBORDERS** profiles);

/* Border measure of byte column `column` (band of 8 rows `band`): the
 * largest average black run across it of its pixel columns (rows) that
 * hold more than a fifth of the height (width) black, else 0. */
int GetAverLRInt(const tag__IMAGE* image, int column);
int GetAverTBInt(const tag__IMAGE* image, int band);

/* Raises each value of [from, to] to the mean of the values at -10, -5, 0,
 * +5 and +10 inside the extent; answers the smallest result (32000 for an
 * empty extent, -1 without memory). */
int SmoothHist(std::int16_t* profile, long length, long from, long to);
/* Zeroes the entries of each bump (a rise and fall of more than 10). */
void RemoveHistBump(std::int16_t* profile, long length);

/* Border noise: objects of the area smaller than the limits, or thin ones
 * along the side's own edge, are whitened box and all. 1, 0, or -3 for a
 * negative fourth field. */
int _RemoveBorderNoise(tag__IMAGE* image, const tag_RECT* area, const tag_NOISE_PARAM* param, int side);

/*!
 *  _KvrPunchHolesRemovalEx
 *
 *      Input:  handle (image, changed in place)
 *              edges (band depths as fractions 0 to 0.5; null: 1/6 of the
 *                     width on the left and right, 1/8 of the height on
 *                     the top and bottom)
 *              holes (largest and smallest hole in pixels; null: 9 mm and
 *                     4 mm at the horizontal resolution)
 *              removed (out, or null: the boxes of the removed holes)
 *      Return: 1 a hole removed, 0 none, -1 no memory, -3 bad fractions
 *              or sizes, -4 bad handle, -42 cancelled
 */
int _KvrPunchHolesRemovalEx(int handle, const tag_EDGES* edges, const tag_HOLES* holes, tag_RECTSET** removed);
int _KvrPunchHolesRemoval(int handle, const tag_EDGES* edges);
int PunchHoleRemovalLocal(int handle, const tag_HOLES_PARAM* param, tag_RECTSET* removed);
int RemovePunchRect(int handle, const tag_RECT* band, const tag_HOLES_PARAM* param, tag_RECTSET* removed);
/* White pixels of the box inside the circle of squared radius r2 around
 * the centre. */
long AnalyzeRoundRect(const tag__IMAGE* image, const tag_RECT* box, int centreX, int centreY, long r2);
/* 1 when the corner passes (see RemovePunchRect); `area` is lowered by the
 * corner's black pixels x 100 when it does. */
int CheckCorner(int handle, const tag_RECT* corner, int tolerance, std::int64_t pixels, std::int64_t* area);
