/*
 *  Kvr3x3.h
 *
 *  The engine's 3 x 3 neighbourhood machine for bitonal images: tables of
 *  3 x 3 patterns, a pass that flips every pixel whose neighbourhood matches
 *  a pattern of a table, and the morphology and smoothing built on it.
 *
 *    Patterns    Kvr3x3Pattern, Kvr3x3Transform, Kvr3x3TransformsOf,
 *                Kvr3x3Table
 *    Passes      _Kvr3x3ProcessPtr, _Kvr3x3CountModifPtr
 *    Slots       G3X3Init, G3X3Close, _Kvr3x3AddTable, _Kvr3x3DelTable,
 *                _Kvr3x3Process, _Kvr3x3CountModif
 *    Morphology  DoFatten, DoTrim, DoOutline, DoSkeleton,
 *                _KvrImageMorphology (KvrMorphology.cpp)
 *    Smoothing   _KvrSmoothCharLocal, _KvrSmoothChar (KvrMorphology.cpp)
 *
 *  A pattern is a 9-bit word: bit 3 x row + (2 - column), rows and columns
 *  0 to 2 from the top left, so bit 4 is the centre, bits 0 to 2 the top
 *  row (right to left) and bits 6 to 8 the bottom row. A bit value of 1
 *  means white, 0 black. The don't-care word marks the positions that may
 *  have either colour.
 *
 *  Border convention: pixels outside the image read as white (a white row
 *  stands above the first row and white columns at both ends), and the last
 *  row is never changed by a pass. So a trim erodes from the image's edges,
 *  as Leptonica's erosion does with its default (asymmetric) boundary
 *  condition, and a fatten never reaches into the last row.
 *
 *  The tables of a caller are values (Kvr3x3Table); the numbered slots of
 *  the slot interface belong to the calling thread, so two threads never
 *  see each other's tables.
 *
 *  Defined in Kvr3x3.cpp (patterns, passes), Kvr3x3Slots.cpp (slots) and
 *  KvrMorphology.cpp.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>
#include <vector>

constexpr int kKvrProgress3x3 = 68;
constexpr int kKvrProgressSmoothing = 65;

/* The eight transforms of a pattern, in table order: the rotations R0,
 * R90, R180, R270 (clockwise) and the left-right mirror F0 with its
 * rotations F90, F180, F270. */
constexpr int kKvr3x3Transforms = 8;

struct Kvr3x3Pattern
{
    std::uint16_t value;    /* 1 white, 0 black, on the cared positions */
    std::uint16_t dontCare; /* positions that may have either colour */
};

/* The image of a 9-bit pattern under transform 0..7. */
int Kvr3x3Transform(int pattern, int transform);

/* The transforms a 6-bit flag set stands for (always R0; bits 1 to 3 add
 * R90, R180, R270; bit 4 adds F180 and bit 5 F0, each with the rotations
 * the bits 1 to 3 ask for); answers their count, each transform once. */
int Kvr3x3TransformsOf(int flags, int out[kKvr3x3Transforms]);

/* One table: up to 256 distinct patterns. */
class Kvr3x3Table
{
public:
    static constexpr int kMaxPatterns = 256;

    /* Adds the pattern under each transform of the flags, skipping images
     * that repeat a pattern already in the table. 1, or KVR_ERR_PARAM when
     * the table would hold more than 256 patterns (nothing is added then). */
    int add(int value, int dontCare, int transforms);
    bool empty() const { return m_Patterns.empty(); }
    const std::vector<Kvr3x3Pattern>& patterns() const { return m_Patterns; }

private:
    std::vector<Kvr3x3Pattern> m_Patterns;
};

/*!
 *  _Kvr3x3ProcessPtr()
 *
 *      Input:  image (record of a live image, changed in place)
 *              table (patterns; at least one)
 *              flags (skip rules, see notes)
 *      Return: 1 when a pixel changed, 0 when none, KVR_ERR_PARAM for an
 *              empty table, KVR_ERR_CANCELLED
 *
 *  Notes:
 *      (1) Every decision is made on the image as it was before the pass:
 *          a pixel flips when its neighbourhood matches any pattern.
 *      (2) Rows 0 to H - 2 are processed; the last row never changes. Bits
 *          right of the width never change either.
 *      (3) Skip rules, per byte of the image: the byte is left when it
 *          equals flags & 0x1FF; with 0x1000 when it and its eight
 *          neighbouring bytes are all white, with 0x2000 all black; with
 *          0x200 when its 10-bit window (the byte and one pixel each side)
 *          is all white, with 0x400 all black.
 *      (4) Progress (68, 3) every 512 rows.
 */
int _Kvr3x3ProcessPtr(tag__IMAGE* image, const Kvr3x3Table& table, int flags);

/*!
 *  _Kvr3x3CountModifPtr()
 *
 *      Input:  image, table, flags (as for a pass)
 *              firstColumn, lastColumn (byte columns, inclusive)
 *              firstRow, lastRow (inclusive)
 *              mask (byte: the matching pixels under it are flipped; 0
 *                    only counts)
 *      Return: the number of matching pixels; KVR_ERR_PARAM for an empty
 *              table
 *
 *  Notes:
 *      (1) The ranges are clipped to the image; an empty range counts 0.
 *          The last row may be counted here (white below it).
 */
std::int64_t _Kvr3x3CountModifPtr(tag__IMAGE* image, const Kvr3x3Table& table, int firstColumn, int lastColumn,
                                  int firstRow, int lastRow, int mask, int flags);

/* Slot interface (slots 1 to 32, per thread). G3X3Init empties the calling
 * thread's slots (1); G3X3Close frees them (1). */
constexpr int kKvr3x3Slots = 32;
int G3X3Init();
int G3X3Close();
/* Slot 0 takes the first free slot: the slot number, or -3 when all 32 are
 * used, a slot number outside 0..32 is given or the slot would overflow. */
int _Kvr3x3AddTable(int slot, int value, int dontCare, int transforms);
/* 0; -3 for an empty slot. */
int _Kvr3x3DelTable(int slot);
/* A pass with a slot's table: 1, 0, -4 bad handle, -3 empty slot, -42. */
int _Kvr3x3Process(int handle, int slot, int flags);
std::int64_t _Kvr3x3CountModif(int handle, int slot, int firstColumn, int lastColumn, int firstRow, int lastRow,
                               int mask, int flags);

/* Morphology on an opened image (handle of a live image): n passes. */
int DoFatten(int handle, int n, int flags);
int DoTrim(int handle, int n, int flags);
int DoOutline(int handle, int flags);
int DoSkeleton(int handle);

/*!
 *  _KvrImageMorphology()
 *
 *      Input:  handle (image or region, changed in place)
 *              operation (1 fatten, 2 trim, 3 outline, 4 skeleton; others
 *                         do nothing and answer 0)
 *              n (passes of fatten and trim)
 *              flags (direction and table choice, see KvrMorphology.cpp)
 *      Return: 1 when pixels changed, 0 when not, -4, -1, -42
 */
int _KvrImageMorphology(int handle, int operation, int n, int flags);

/* Character smoothing: notch filling and bump removal; 1 changed, 0 not,
 * or the error of a pass. Local: on a live image; the entry opens the
 * image or region for writing. */
int _KvrSmoothCharLocal(int handle, int flags);
int _KvrSmoothChar(int handle, int flags);
