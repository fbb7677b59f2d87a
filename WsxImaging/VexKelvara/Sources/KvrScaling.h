/*
 *  KvrScaling.h
 *
 *  Scaling of a bitonal image by whole percentages in x and y into a new
 *  image.
 *
 *    Entry       _KvrScaleToImage (KVR_ScaleImageToImage)
 *    Workers     ImageToBWScale, ImageToBWScale100 (enlargement or copy)
 *
 *  Reductions (both percentages below 100) map each destination pixel to a
 *  cell of source pixels and decide its colour by the caller's rule; an
 *  enlargement (or a copy, or any percentage of 100 or more) draws each
 *  black run of the source scaled.
 *
 *  Defined in KvrScaling.cpp. Siblings: KvrRuns (run extraction),
 *  KvrImageServer (new images).
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>

/* The caller's settings. */
struct tag_SCALE
{
    std::int16_t nMode;      /* 1 all black, 2 any black, 3 first pixel, 101 share */
    std::int16_t nMaxRows;   /* 1..199: most source rows in one destination row */
    std::int16_t nLevels;    /* grey levels (grey mode only, not offered) */
    std::int16_t nThreshold; /* mode 101: percent of black pixels that makes black */
};

constexpr int kKvrScaleAll = 1;
constexpr int kKvrScaleAny = 2;
constexpr int kKvrScaleFirst = 3;
constexpr int kKvrScaleShare = 101;

/*!
 *  _KvrScaleToImage()
 *
 *      Input:  handle (image or region, read only)
 *              px, py (percentages, at least 1)
 *              settings (mode 1, 2, 3 or 101)
 *      Return: the new image's handle; -3 for a missing record, another
 *              mode, a percentage below 1, or a destination that would be
 *              empty or wider or taller than 32767; -4 bad handle; -1
 *
 *  Notes:
 *      (1) Destination size W x px / 100 by H x py / 100 (integer
 *          division); resolutions scale the same way.
 *      (2) Reduction cells: destination column j starts at source column
 *          j x 100 / px and is ceil(100 / px) columns wide; destination row
 *          i takes ceil(100 / py) rows from row i x 100 / py (one in mode
 *          3, at most nMaxRows when that lies between 1 and 199).
 *      (3) Mode 101: black when the cell's black count exceeds cell width
 *          x cell rows x nThreshold / 100 (counts are exact, never
 *          saturated).
 *      (4) Enlargement: source row y fills the destination rows from
 *          y x py / 100 up to (y + 1) x py / 100; a run [x0, x1] fills the
 *          columns from x0 x px / 100 up to (x1 + 1) x px / 100.
 */
int _KvrScaleToImage(int handle, int px, int py, const tag_SCALE* settings);
int ImageToBWScale(int handle, int px, int py, const tag_SCALE* settings);
int ImageToBWScale100(const tag__IMAGE* source, int px, int py);
