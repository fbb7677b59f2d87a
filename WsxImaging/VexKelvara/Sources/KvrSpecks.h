/*
 *  KvrSpecks.h
 *
 *  Speck removal: every connected black object smaller than given limits is
 *  whitened, box and all; on request the pixels of larger neighbours that a
 *  box cut are restored afterwards.
 *
 *    Worker      _RemoveNoise (shared by border and line removal)
 *    Entries     NoiseRemovalLocal, _KvrNoiseRemoval (KVR_CleanNoise)
 *
 *  Sibling files: KvrObjects.cpp (the object iterator the worker walks),
 *  KvrRuns.cpp (RepairSurrounding), KvrBorders.cpp and KvrLines.cpp (the
 *  other users of the worker).
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>

/* The caller's limits: largest width, height and pixel count of a speck,
 * and the repair distance (0: no repair). */
struct tag_NOISE
{
    std::int16_t maxWidth;
    std::int16_t maxHeight;
    std::int16_t maxPixels;
    std::int16_t repair;
};

/* Edge flags of the worker: an object touching an edge of the searched area
 * is considered only when that edge's flag is set. */
constexpr std::uint8_t kKvrEdgeLeft = 0x01;
constexpr std::uint8_t kKvrEdgeRight = 0x02;
constexpr std::uint8_t kKvrEdgeTop = 0x04;
constexpr std::uint8_t kKvrEdgeBottom = 0x08;
constexpr std::uint8_t kKvrEdgeAll = 0x0F;

/* The worker's limits: the same four values (the fourth must not be
 * negative) and the edge flags. */
struct tag_NOISE_PARAM
{
    std::int16_t maxWidth;
    std::int16_t maxHeight;
    std::int16_t maxPixels;
    std::int16_t repair;
    std::uint8_t edges;
};

constexpr int kKvrProgressSpecks = 59;

/*!
 *  _RemoveNoise
 *
 *      Input:  image (record of a live image, changed in place)
 *              area (inclusive rectangle, clipped to the image; null: all)
 *              param (limits and edge flags)
 *      Return: 1 when something was removed, 0 when not, -3 for a negative
 *              repair distance or a missing record, -42 cancelled, or the
 *              object iterator's error
 *
 *  Notes:
 *      (1) An object goes when right - left < largest width, bottom - top <
 *          largest height and its pixel count <= the largest count: boxes
 *          are inclusive, so a speck exactly as large as the limits goes.
 *      (2) The whole bounding box is whitened. With a repair distance d the
 *          cleaned image is grown by d and ANDed with a copy of the input,
 *          so strokes cut by a box come back while the specks stay away.
 *      (3) Any limit 0 does nothing.
 */
int _RemoveNoise(tag__IMAGE* image, const tag_RECT* area, const tag_NOISE_PARAM* param);

/* The whole image with all four edge flags. */
int NoiseRemovalLocal(int handle, const tag_NOISE* noise);
/* Opens the image or region for writing; -4 bad handle, -3 missing record. */
int _KvrNoiseRemoval(int handle, const tag_NOISE* noise);
