/*
 *  KvrRuns.h
 *
 *  Row-level machinery of the engine: black runs of a row (the engine calls
 *  a run an interval), drawing runs, segment searches, area operations that
 *  combine rectangles of two images with one operation code, widening and
 *  thinning by whole runs, and the run-length histogram.
 *
 *    Runs        tagScanline, _ExtractSegmentIntervals, _ExtractIntervals,
 *                _ExtractIntervalsMasked, _ExtractRectIntervals,
 *                _DrawInterval, _DrawIntervalExt, KvrFillSpan,
 *                GetSegmentLeftPixel, GetSegmentRightPixel, GetSegmentWeight
 *    Areas       _KvrAreaOpPtr, AreaOpLocal, _KvrAreaOp, _KvrSetArea,
 *                _KvrPasteArea, _KvrExtractArea, _KvrNewImageExt,
 *                _TransferRect, _CopyRect, KvrClipToImage, RectToImage,
 *                _DrawRect, _DrawRectangle
 *    Shapes      FattenDirect, FattenFast, TrimDirect, TrimFast,
 *                RepairSurrounding, IntrvExpandImage, IntrvTest
 *    Histogram   KvrIntervHist
 *
 *  Operation code of an area operation. Destination: first the first set one
 *  of 0x01 (black), 0x02 (white), 0x04 (invert); then the first set one of
 *  0x08 (bytes ORed with the source: black only where both are black), 0x20
 *  (bytes ANDed: the source's black added) and 0x10 (XNOR: black where
 *  exactly one is black). 0x22 is a copy; 0 leaves the destination alone.
 *  Source code: 0x01 black, 0x02 white, 0x04 invert, applied to the source
 *  area after the destination was combined with the source as it was.
 *
 *  Defined in KvrRuns.cpp (runs, shapes, histogram) and KvrAreaOps.cpp.
 *
 *  Reading runs never writes into the image: the bits outside a segment are
 *  masked in registers, so any number of readers may scan one image.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>
#include <vector>

/* The runs of one row. */
struct tagScanline
{
    std::vector<tagInterval> runs;
    int count() const { return static_cast<int>(runs.size()); }
};

/* Black runs of pixels [first, end) of a row of `rowBytes` bytes, appended
 * to the emptied list with `value` as their third field; answers the count.
 * Runs that cross bytes are joined. */
int _ExtractSegmentIntervals(const std::uint8_t* row, int rowBytes, int first, int end, tagScanline* list, int value);
int _ExtractIntervals(const tag__IMAGE* image, int first, int end, int rowIndex, tagScanline* list);
/* The same on the row ORed with its mask row; a row the mask whitens
 * completely gives 1 and no runs. `scratch` holds row bytes. */
int _ExtractIntervalsMasked(const tag__IMAGE* image, int first, int end, int rowIndex, tagScanline* list,
                            const TagImageMask* mask, std::uint8_t* scratch);
/* One run list per row of an inclusive rectangle (clamped to the image). */
std::vector<tagScanline> _ExtractRectIntervals(const tag__IMAGE* image, const tag_RECT* rect);

/* Sets pixels [first, last] of a row black (or white). */
void KvrFillSpan(std::uint8_t* row, int first, int last, bool black);
/* Mode 1 draws the run black, 0 white; parts outside the image are clipped. */
void _DrawInterval(tag__IMAGE* image, const tagInterval* run, int mode);
void _DrawIntervalExt(tag__IMAGE* image, int first, int last, int row, int mode);

int GetSegmentLeftPixel(const std::uint8_t* row, int first, int end);
int GetSegmentRightPixel(const std::uint8_t* row, int first, int end);
std::int64_t GetSegmentWeight(const std::uint8_t* row, int first, int end);

/* Area operations: destination or null, position, destination code, source,
 * minimum left and top, width and height limits (-1 or 0: none), area type
 * (1 tag_RECT, 2 tag_OBJECT, 4 whole image), area, source code. 0, or -3
 * for a bad area type or an empty or outside area. */
int _KvrAreaOpPtr(tag__IMAGE* dest, int x, int y, int destCode, tag__IMAGE* source, int minLeft, int minTop,
                  int widthLimit, int heightLimit, int areaType, const void* area, int sourceCode);
int AreaOpLocal(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
                int heightLimit, int areaType, const void* area, int sourceCode);
int _KvrAreaOp(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
               int heightLimit, int areaType, const void* area, int sourceCode);
int _KvrSetArea(int handle, int areaType, const void* area, int code);
int _KvrPasteArea(int dest, int x, int y, int code, int source, int areaType, const void* area);
/* A new image of the area plus `border` white pixels on each side holding
 * the area; for area type 4 `area` points to the image handle (int). */
int _KvrExtractArea(int handle, int areaType, const void* area, int border);
/* A new white image of the area's size widened by the margins; type 10 is a
 * record whose third and fourth 16-bit values are width and height. */
int _KvrNewImageExt(int areaType, const void* area, const tag_MARGINS* margins);
int _TransferRect(tag__IMAGE* dest, int x, int y, int destCode, tag__IMAGE* source, int sourceX, int sourceY, int width,
                  int height, int sourceCode);
int _CopyRect(tag__IMAGE* dest, int x, int y, tag__IMAGE* source, int sourceX, int sourceY, int width, int height);
/* Clips a width x height box placed at (x, y) on `image` to that image,
 * moving the box's corner on the other image of the transfer, (otherX,
 * otherY), along with the cut. Width or height 0 or less: nothing is left. */
void KvrClipToImage(const tag__IMAGE* image, int& x, int& y, int& otherX, int& otherY, int& width, int& height);
int RectToImage(int handle, const tag_RECT* rect);
int _DrawRect(int handle, int x, int y, int width, int height, int thickness);
int _DrawRectangle(int handle, const tag_RECT* rect, int thickness);

/* Widening and thinning, in place; 1, -4 or -42 (a cancel leaves the image
 * as it was). */
int FattenDirect(int handle, int left, int right, int up, int down, int cross);
int FattenFast(int handle, int n, int kind);
int TrimDirect(int handle, int left, int right, int up, int down, int cross);
int TrimFast(int handle, int n, int kind);
int RepairSurrounding(int handle, int maskHandle, int n);
int IntrvExpandImage(int handle, int n);
int IntrvTest(int handle);

/* Histogram of run lengths: counters[d - first] counts the runs whose
 * last - first pixel difference d lies in [first, last]. 0, -3 or -4. */
int KvrIntervHist(int handle, int first, int last, std::int64_t* counters);
