/*
 *  KvrHalftone.h
 *
 *  Halftone removal: dithered photo areas, textured and speckled backgrounds
 *  are found block by block (24 x 24 pixels) from their black count, their
 *  run starts and their isolated pixels, and each kind of block is opened
 *  or despeckled; text outside them stays as it is.
 *
 *    Entry       _KvrHlftRemoval (KVR_RemoveHalftone)
 *    Tunables    KvrHalftoneTunables (constant; one set for every call)
 *
 *  Defined in KvrHalftone.cpp. Siblings: Kvr3x3 (isolated pixels and the
 *  speckle passes), KvrRuns (openings), KvrSpecks (speck removal).
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

constexpr int kKvrProgressHalftone = 66;

/* The block classification's limits. */
struct KvrHalftoneTunables
{
    int HM_IntCnt = 75;   /* run starts that make a block one of short runs */
    int HMT_IntCnt = 100; /* the same for both directions together */
    int HM_IntLng = 80;   /* longest mean run (x 10) of a halftone, one direction */
    int HMT_IntLng = 70;  /* the same, both directions */
    int LT_PixCnt = 3;    /* isolated pixels that make a speckled block */
    int MinPixels = 10;   /* fewer non-isolated black pixels: no pattern */
    int IntLngMax = 50;   /* a one-direction mean beyond this is not taken */
    int H_Weight = 300;   /* a halftone block holds at most this much black ... */
    int H_SmlPix = 3;     /* ... unless it has this many isolated pixels */
};

/*!
 *  _KvrHlftRemoval()
 *
 *      Input:  handle (image or region, changed in place)
 *              reserved (ignored)
 *      Return: 1 when blocks were treated, 0 when none was found; -4, -1,
 *              -42 (the image possibly partly treated)
 *
 *  Notes:
 *      (1) Per block of 24 x 24 pixels (partial blocks at the right and
 *          bottom edges count only their real pixels): n black pixels that
 *          are not isolated, v and h the vertical and horizontal black run
 *          starts that are not isolated pixels, i the isolated pixels.
 *      (2) Few black pixels with some isolated ones: speckle. Short runs
 *          (mean run length by v, by h, or by both): halftone, unless the
 *          block is heavy with few isolated pixels (texture). Blocks that
 *          reach that decision are also despeckled.
 *      (3) Texture blocks get a 3 x 3 opening, halftone blocks a 2 x 2
 *          opening, speckle blocks two 3 x 3 passes against lone pixels
 *          and speck removal of objects under 4 x 4 and 10 pixels. Marks
 *          spread to neighbouring blocks (halftone by 1, speckle by 2).
 */
int _KvrHlftRemoval(int handle, int reserved);
