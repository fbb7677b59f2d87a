/*
 *  KvrWhiteOnBlack.h
 *
 *  Inversion of white text on black blocks: solid black blocks are found on
 *  an eroded copy of the page, and each block is inverted together with its
 *  holes (the white letters), so that it becomes black text on white; the
 *  page around a block stays.
 *
 *    Entry       _KvrInvertText (KVR_InvertWhiteOnBlack)
 *
 *  Defined in KvrWhiteOnBlack.cpp. Siblings: KvrObjects (the block
 *  objects and their transfer), KvrRuns (erosion and growth).
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>

constexpr int kKvrProgressWhiteOnBlack = 62;

/* The smallest black block to consider and the erosion depth (values
 * below 1 mean 1). */
struct tag_WHTonBLK
{
    std::int16_t nMinWidth;
    std::int16_t nMinHeight;
    std::int16_t nTrim;
};

/*!
 *  _KvrInvertText()
 *
 *      Input:  handle (image or region, changed in place)
 *              settings (block limits and erosion depth)
 *              reserved (ignored)
 *      Return: 1 when a block was inverted, 0 when none; -3 missing record,
 *              -4, -1, -42
 *
 *  Notes:
 *      (1) The copy eroded by n loses the text inside the blocks while the
 *          blocks stay solid: 24 x 24 cells with more than 288 black pixels
 *          and fewer than 60 vertical run starts mark the blocks' area.
 *      (2) A block is an object of that area at least nMinWidth - 2n wide
 *          (its longest run too), nMinHeight - 2n high and filling more
 *          than 9 % of its box. Blocks are taken outer first: a block whose
 *          box lies inside another's (two pixels to spare) comes after it.
 *      (3) In a window around the block, the block is grown back by 2n and
 *          cut to the page's black (the block with its letters' holes);
 *          inverted, the part connected to the window's top row is the
 *          surround, and the rest (the block and its holes) is inverted on
 *          the page when it is at least 200 pixels larger than the block's
 *          black and the black fills at least half of it.
 */
int _KvrInvertText(int handle, const tag_WHTonBLK* settings, int reserved);
