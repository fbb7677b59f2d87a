/*
 *  KvrBitUtils.h
 *
 *  Low-level toolkit of the engine over the image record:
 *
 *    Tables        kvrZerosPerByte, kvrReversedByte (built at compile
 *                  time, so no thread ever races to build them)
 *    Memory        KvrMalloc, KvrFree, KvrAllocDuplicate
 *    Bit spans     KvrFetch8, KvrBigEndianWord, KvrSpanMask, KvrRowOp, KvrApplyDestCode,
 *                  KvrApplySourceCode
 *    Transforms    _KvrRotate90Ptr, _KvrRotate270Ptr, Rotate180Local,
 *                  _KvrFlipHorzPtr, _KvrFlipVertPtr, _KvrInvertPtr,
 *                  KvrTurnRowsQuarter, KvrComplementBytes (on plain rows),
 *                  ReverseImageBits, WhittenRightMargin, WhittenBottomMargin
 *                  (and their handle forms in KvrBitUtils.cpp)
 *    Pixels        IsBlackPixel, SetBlackPixel, SetWhitePixel
 *    Rectangles    _IsRectEmpty, _InflateRect, _SetRectEmpty, _UnionRect,
 *                  IsRectNotIntersect, IsPointInRect, CorrectRectPtr,
 *                  GetRectWeightPtr, GetRectWeight, ProjectRectPixelsPtr,
 *                  ProjectRectPixels, GetProjectedRectWeightPtr,
 *                  GetProjectedRectWeight, GetRectLeftPixel,
 *                  GetRectRightPixel, GetRectTopPixel, GetRectBottomPixel,
 *                  NormalizeRect, NormalizeRectIn, NormalizeRectOut,
 *                  NormalizeRectOutWhite (every rectangle is clamped to the
 *                  image before a pixel is read)
 *    Rows          ImageShiftDown, ImageShiftUp, _VertIntervalsCntPtr,
 *                  CalculateMask
 *
 *  Defined in KvrBitUtils.cpp, KvrTurnRows.cpp and KvrRectangles.cpp. Siblings:
 *  KvrImageServer (tables, handles, regions, transfers, copies), KvrRuns
 *  (runs, area operations), KvrObjects (connected objects), KvrCompression
 *  (packed blocks), KvrPublic (the KVR_ entries).
 */
#pragma once

#include "Platform/Imaging/Graphics/PackedBits.h"
#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvr_detail
{
constexpr std::array<std::uint8_t, 256> makeZerosPerByte()
{
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
    {
        int zeros = 0;
        for (int b = 0; b < 8; ++b)
            zeros += ((v >> b) & 1) == 0;
        table[v] = static_cast<std::uint8_t>(zeros);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> makeReversed()
{
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
    {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b))
                r |= 0x80 >> b;
        table[v] = static_cast<std::uint8_t>(r);
    }
    return table;
}
} // namespace kvr_detail

/* Black pixels (0 bits) of each byte value. */
inline constexpr std::array<std::uint8_t, 256> kvrZerosPerByte = kvr_detail::makeZerosPerByte();
/* Each byte value with its bit order reversed. */
inline constexpr std::array<std::uint8_t, 256> kvrReversedByte = kvr_detail::makeReversed();

/* Size of the pixel buffer of a record. */
inline std::size_t KvrBufferSize(const tag__IMAGE* image)
{
    return static_cast<std::size_t>(image->rowBytes) * image->columnBytes * 8;
}

/* Row bytes (or column bytes) for a width (or height): even, at least 2. */
inline int KvrDerivedBytes(int pixels)
{
    int bytes = pixels > 0 ? (pixels - 1) / 8 + 1 : 2;
    return bytes + (bytes & 1);
}

inline std::uint8_t* KvrRow(const tag__IMAGE* image, int row)
{
    return image->bits + static_cast<std::size_t>(row) * image->rowBytes;
}

/* Memory: zero-filled allocations; the engine frees what it made. */
void* KvrMalloc(std::size_t size);
void KvrFree(void* pointer);
void* KvrAllocDuplicate(const void* pointer, std::size_t size);

/* Mask of the bits of byte `byteIndex` that lie in pixels [first, end). */
inline std::uint8_t KvrSpanMask(long byteIndex, long first, long end)
{
    const long lo = byteIndex * 8;
    const long from = first > lo ? first - lo : 0;
    const long to = end < lo + 8 ? end - lo : 8;
    if (from >= to)
        return 0;
    return static_cast<std::uint8_t>((0xFFu >> from) & (0xFFu << (8 - to)));
}

/* The 64 pixels starting at `bytes` as one word, the first pixel in the
 * highest bit (reads 8 bytes, whatever their alignment). */
inline std::uint64_t KvrBigEndianWord(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

/* The 8 pixels of a row starting at pixel `bit`; pixels outside the row's
 * bytes read as white. */
inline std::uint8_t KvrFetch8(const std::uint8_t* row, long rowBytes, long bit)
{
    const long byte = bit >= 0 ? bit >> 3 : -((-bit + 7) >> 3);
    const int shift = static_cast<int>(bit - byte * 8);
    const unsigned hi = (byte >= 0 && byte < rowBytes) ? row[byte] : 0xFFu;
    if (shift == 0)
        return static_cast<std::uint8_t>(hi);
    const unsigned lo = (byte + 1 >= 0 && byte + 1 < rowBytes) ? row[byte + 1] : 0xFFu;
    return static_cast<std::uint8_t>((hi << shift) | (lo >> (8 - shift)));
}

/* Destination part of an area operation code on one byte (see KvrRuns.h). */
inline std::uint8_t KvrApplyDestCode(std::uint8_t dest, std::uint8_t source, int code)
{
    unsigned v = dest;
    if (code & kKvrOpBlack)
        v = 0x00;
    else if (code & kKvrOpWhite)
        v = 0xFF;
    else if (code & kKvrOpInvert)
        v = ~v & 0xFFu;
    if (code & kKvrOpBlackAnd)
        v |= source;
    else if (code & kKvrOpBlackOr)
        v &= source;
    else if (code & kKvrOpBlackXor)
        v = ~(v ^ source) & 0xFFu;
    return static_cast<std::uint8_t>(v);
}

/* Source part of an area operation code on one byte. */
inline std::uint8_t KvrApplySourceCode(std::uint8_t source, int code)
{
    if (code & kKvrOpBlack)
        return 0x00;
    if (code & kKvrOpWhite)
        return 0xFF;
    if (code & kKvrOpInvert)
        return static_cast<std::uint8_t>(~source);
    return source;
}

/* Combines pixels [sourceX, sourceX + width) of a source row into pixels
 * [destX, destX + width) of a destination row with a destination code;
 * destination pixels outside the span never change. */
void KvrRowOp(std::uint8_t* destRow, long destRowBytes, long destX, const std::uint8_t* sourceRow, long sourceRowBytes,
              long sourceX, long width, int destCode);
/* Applies a source code to pixels [x, x + width) of a row. */
void KvrRowSourceOp(std::uint8_t* row, long x, long width, int sourceCode);

/* Complements `count` bytes in place (platform::complementBytes: 64 bytes a
 * step where SSE2 is there). */
inline void KvrComplementBytes(std::uint8_t* data, std::size_t count)
{
    platform::complementBytes(data, data, count);
}

/* A quarter turn of plain packed rows into `dest` (see KvrBitUtils.cpp). */
void KvrTurnRowsQuarter(const std::uint8_t* source, int width, int height, int sourceRowBytes, std::uint8_t* dest,
                        int destRowBytes, bool clockwise, std::uint8_t background);

/* Whole-image transforms. */
int _KvrRotate90Ptr(tag__IMAGE* image);
int _KvrRotate270Ptr(tag__IMAGE* image);
int Rotate180Local(int handle);
int _KvrFlipHorzPtr(tag__IMAGE* image);
int _KvrFlipVertPtr(tag__IMAGE* image);
int _KvrInvertPtr(tag__IMAGE* image, int mode, int threshold);
void ReverseImageBits(tag__IMAGE* image);
void WhittenRightMargin(tag__IMAGE* image);
void WhittenRowsRightMargin(tag__IMAGE* image, int firstRow, int rowCount);
void WhittenBottomMargin(tag__IMAGE* image);
std::int64_t KvrCountBlack(const tag__IMAGE* image);

/* Handle forms: validate for writing (regions included for the inversion);
 * -4 for a bad handle. */
int _KvrRotate90(int handle);
int _KvrRotate270(int handle);
int _KvrRotate180(int handle);
int _KvrFlipHorz(int handle);
int _KvrFlipVert(int handle);
int _KvrInvert(int handle, int mode, int threshold);

/* Pixels; coordinates outside the image are ignored (IsBlackPixel: 0). */
int IsBlackPixel(const tag__IMAGE* image, int x, int y);
void SetBlackPixel(tag__IMAGE* image, int x, int y);
void SetWhitePixel(tag__IMAGE* image, int x, int y);

/* Rectangles (inclusive). */
int _IsRectEmpty(const tag_RECT* rect);
void _InflateRect(tag_RECT* rect, int dx, int dy);
void _SetRectEmpty(tag_RECT* rect);
int _UnionRect(tag_RECT* out, const tag_RECT* a, const tag_RECT* b);
int IsPointInRect(const tag_RECT* rect, int x, int y);
void CorrectRectPtr(const tag__IMAGE* image, tag_RECT* rect);
std::int64_t GetRectWeightPtr(const tag__IMAGE* image, tag_RECT* rect);
std::int64_t GetRectWeight(int handle, tag_RECT* rect);
int IsRectNotIntersect(const tag_RECT* a, const tag_RECT* b, int tolerance);
/* A new buffer of row bytes: a bit is black when its column holds a black
 * pixel in the rectangle's rows; null without memory. Free it with KvrFree. */
std::uint8_t* ProjectRectPixelsPtr(const tag__IMAGE* image, const tag_RECT* rect);
std::uint8_t* ProjectRectPixels(int handle, const tag_RECT* rect);
/* Black columns of the projection between left and right. */
int GetProjectedRectWeightPtr(const tag__IMAGE* image, const tag_RECT* rect);
int GetProjectedRectWeight(int handle, const tag_RECT* rect);
/* First and last black column, first black row from the top and from the
 * bottom inside the rectangle; -1 when there is none. */
int GetRectLeftPixel(int handle, const tag_RECT* rect);
int GetRectRightPixel(int handle, const tag_RECT* rect);
int GetRectTopPixel(int handle, const tag_RECT* rect);
int GetRectBottomPixel(int handle, const tag_RECT* rect);
/* Shrinks the rectangle to the box of its black pixels: 1; 0 without black
 * (with `flag` all four values become -1). */
int NormalizeRect(int handle, tag_RECT* rect, int flag);
/* Sides move inward until their one-pixel strip holds at most `percent` per
 * cent black (of the rectangle's width for columns, height for rows) or
 * reach the inner `limit`; 1 when all four stopped so, else 0 (and -1s with
 * `flag`). */
int NormalizeRectIn(int handle, tag_RECT* rect, const tag_RECT* limit, int flag, int percent);
/* Sides move outward to the first strip holding black (Out) or holding no
 * black (OutWhite), the image edge or the outer `limit`. 1. */
int NormalizeRectOut(int handle, tag_RECT* rect, const tag_RECT* limit);
int NormalizeRectOutWhite(int handle, tag_RECT* rect, const tag_RECT* limit);

/* Rows moved down (or up) by n within the image's rows; vacated rows white. */
void ImageShiftDown(tag__IMAGE* image, int n);
void ImageShiftUp(tag__IMAGE* image, int n);
/* Vertical black runs: black pixels with a white pixel (or the end) below. */
std::int64_t _VertIntervalsCntPtr(const tag__IMAGE* image);
/* Bytes a row of `width` uses and the mask of its last byte's bits beyond
 * the width (0 for a multiple of 8). */
void CalculateMask(int width, int* bytes, std::uint8_t* mask);
