/*
 *  KvrLines.h
 *
 *  Line removal: horizontal and vertical rules (forms, ruled paper) are
 *  found on a bitonal page and whitened, and the character strokes they
 *  crossed are joined again. Vertical lines are found by turning the page a
 *  quarter turn, searching it with the vertical parameters and turning it
 *  back.
 *
 *    Entry       _KvrLinesProcess, LinesProcessLocal
 *    Search      _LinesProcess (run-based), _RepairCheeks, _CheeksDist
 *    Drawing     _DrawHorzLine, GetVertSegm, _CheckSegm
 *    Defaults    LineInit, LineStdInit, LineParamInit, GetLineStdParam,
 *                SetLineStdParam, SetFncGetLine, CallGetLine
 *
 *  Two searches: the run-based one (wFlags bit 0 set, what the filter asks
 *  for), where only runs of 54 pixels and more form candidate objects and a
 *  band of rows around each candidate is analysed run by run; and the
 *  tracking one (KvrLineTracking.cpp), which follows a line column by
 *  column and so also finds slanted rules.
 *
 *  Sibling files: KvrObjects.cpp (object iterator), KvrRuns.cpp (row runs),
 *  KvrSpecks.cpp (specks left beside a removed line), KvrBitUtils.cpp
 *  (quarter turns).
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>
#include <vector>

/* The caller's parameters of one direction. */
struct tag_LINES
{
    std::int16_t nMinLength;    /* shortest line in pixels */
    std::int16_t nMaxGap;       /* tracking: bridged columns */
    std::int16_t nMaxDeviation; /* tracking: tenths of a pixel; negative: none */
    std::int16_t nMaxAngle;     /* tracking: whole degrees; negative: none */
    std::int16_t wFlags;        /* bit 0: run-based search */
};

/* Working parameters (see LineInit for the defaults). */
struct _LINE_PARAM
{
    std::int16_t nStep;
    std::int16_t nObjMaxHeight;
    std::int16_t nMinModeCount;
    std::int16_t nModeCountEnough;
    std::int16_t nModeDivisor;
    std::int16_t nMaxThick;
    std::int16_t nRunLimit1;
    std::int16_t nRunLimit2;
    std::int16_t nRunThick;
    std::int16_t nRunRatio;
    std::int16_t nReserved;
    std::int16_t nTolTop;
    std::int16_t nTolBottom;
    std::int16_t nTolGrow;
    std::int16_t nStepTop;
    std::int16_t nStepBottom;
    std::int16_t nStepGrow;
    std::int16_t nMaxGap;
    std::int16_t nAspect;
    std::int16_t nMinLength;
    std::int16_t nMaxDeviation;
    std::int16_t nMaxAngle;
    std::int16_t nMaxSlope;
    std::int16_t nFillGap;
    std::int16_t nCheekDist;
    std::int16_t wFlags;
    tag_RECT rRegion;
};

/* A run: rows nFrom to nTo in column nAt, or columns in row nAt. */
struct tag__SEGM
{
    std::int16_t nFrom;
    std::int16_t nTo;
    std::int16_t nAt;
};

/* One found line. */
struct tagLine
{
    int vertical; /* 1 found in the vertical pass */
    int thickness;
    tag_RECT box;                     /* -1 everywhere when no piece was whitened */
    std::vector<tag__SEGM> cheeks[2]; /* stroke runs touching from above (0), below (1) */
    int startX, startY, endX, endY;
};

constexpr int kKvrLinesHorizontal = 2;
constexpr int kKvrLinesVertical = 1;
constexpr int kKvrProgressLines = 57;

/* Mode bits. */
constexpr int kKvrLinesRemove = 1;
constexpr int kKvrLinesRepair = 2;
constexpr int kKvrLinesRedraw = 4;
constexpr int kKvrLinesGrid = 8;

/* Per-line callback: the line, the installed parameter and the pass (2
 * horizontal, 1 vertical); 0 ends the search. */
typedef int (*KvrGetLineFn)(const tagLine* line, void* parameter, int pass);
/* What an object's examination answers when the callback ended the search. */
constexpr int kSearchEnded = 2;

/*!
 *  _KvrLinesProcess
 *
 *      Input:  handle (image or region, changed in place)
 *              mode (1 remove, 2 repair cheeks, 4 redraw the found lines
 *                    straight, 8 rebuild them as a regular grid; 0 finds
 *                    nothing)
 *              horizontal, vertical (a direction's parameters; null skips it)
 *      Return: 1 something whitened or drawn, 0 nothing, -1 no memory,
 *              -4 bad handle, -42 cancelled
 *
 *  Notes:
 *      (1) A line is whitened except in columns where more than the
 *          thickest line's worth of long runs lie on top of each other (a
 *          thick stroke crosses there); strokes that crossed it are joined
 *          again with bars from their ends above to their ends below.
 *      (2) The page always comes back unturned, a failed or cancelled
 *          vertical pass included.
 */
int _KvrLinesProcess(int handle, int mode, const tag_LINES* horizontal, const tag_LINES* vertical);
int LinesProcessLocal(int handle, int mode, const tag_LINES* horizontal, const tag_LINES* vertical);

void LineInit();
void LineStdInit(_LINE_PARAM* params, const tag_LINES* lines);
void LineParamInit(_LINE_PARAM* params, const _LINE_PARAM* defaults, const tag_LINES* lines);
/* which: 2 horizontal, 1 vertical; 0, or -3 for another value. */
int GetLineStdParam(_LINE_PARAM* params, int which);
int SetLineStdParam(const _LINE_PARAM* params, int which);
/* Installs the per-line callback (null for none); answers the previous one. */
KvrGetLineFn SetFncGetLine(KvrGetLineFn callback, void* parameter);
/* 1 when the search goes on after `line` of `pass`: no callback is
 * installed or it answered non-zero. */
int CallGetLine(const tagLine* line, int pass);

/* The tracking search on one object of `pass`: 1 with `line` filled (and,
 * when `whiten`, the line whitened and its cheeks recorded), 0 when the
 * object is no line, -1 no memory, kSearchEnded when the per-line callback,
 * asked before the line is whitened, ended the search. */
int TrackLineObject(tag__IMAGE* image, const _LINE_PARAM* p, const tag_OBJECT& o, bool whiten, tagLine* line, int pass);

/* A black bar of `thickness` rows from (x0, y0) to (x1, y1), levelled at the
 * mean row when nearly flat; clipped to the image. */
void _DrawHorzLine(tag__IMAGE* image, int x0, int x1, int y0, int y1, int thickness, const _LINE_PARAM* params);
/* The vertical black run through (x, y); nFrom > nTo when the pixel is
 * white or outside. */
tag__SEGM GetVertSegm(const tag__IMAGE* image, int x, int y);
/* 1 when a pixel just above (side 0) or below (side 1) the run is black. */
int _CheckSegm(const tag__IMAGE* image, const tag__SEGM* run, int side);
