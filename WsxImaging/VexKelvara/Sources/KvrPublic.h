/*
 *  KvrPublic.h
 *
 *  The engine's public interface: flat functions with C linkage whose names
 *  begin with KVR_. Each takes integer handles (images 1 to 2000, regions
 *  2001 to 2256) and plain records owned by the caller, and answers 0 or a
 *  positive handle on success, else -1 no memory, -2 missing record, -3 bad
 *  parameter, -4 bad handle, -42 cancelled. No entry lets an exception out.
 *
 *    Start       KelvaraDoInit, CorctDoInit, DoClose, CorctDoClose, KVR_Open,
 *                KVR_OpenSrv, KVR_Close, KVR_CloseSrv, KVR_GetVersion,
 *                KVR_GetVersionSrv, CorctStart, FileStart
 *    Images      KVR_NewImage, KVR_NewImageWH, KVR_NewDummyImage,
 *                KVR_DestroyImage, KVR_DuplicateImage, KVR_CopyImage,
 *                KVR_GetImageInfo, KVR_SetImageInfo, KVR_GetImageExt,
 *                KVR_SetImageExt, KVR_SetImageFlags, KVR_GetImageFlags,
 *                KVR_SetImageDpi, KVR_GetImageDpi
 *    Pixels      KVR_SetImageBits, KVR_GetImageBits, KVR_SetImageBytes,
 *                KVR_GetImageBytes, KVR_GetImageBytesExt, KVR_FileCommand
 *    Transforms  KVR_ImageClear, KVR_ImageInvert, KVR_ImageInvertExt,
 *                KVR_ImageInvertCond, KVR_ImageFlipRot, FileKVR_ImageFlipRot
 *    Areas       KVR_AreaOpFile, KVR_AreaOp, KVR_SetArea, KVR_PasteArea,
 *                KVR_ExtractArea, KVR_NewImageExt
 *    Regions     KVR_NewRoi, KVR_DeleteRoi, KVR_GetRoiInfo
 *    Objects     KVR_CreateObjectIterator, KVR_NewObjectIterator,
 *                KVR_GetNextObject, KVR_DestroyObjectIterator
 *    Skew        KVR_GetImageSkew, KVR_SetImageSkew, KVR_DeskewImageEx
 *                (in KvrPublicCleanup.cpp)
 *    Margins     KVR_GetImageMargins, KVR_SetImageMargins, KVR_RegisterImage,
 *                KVR_CropImageEx, KVR_CropImage, KVR_AdjustImageSize (in
 *                KvrPublicCleanup.cpp)
 *    Callback    KVR_SetCallBack, KVR_DoCallBack (the operations report to
 *                the callback set by file command 5 instead)
 *    Periphery   KVR_ScaleImageToImage, KVR_ImageMorphology, KVR_SmoothChar,
 *                KVR_FaxStretch, KVR_RemoveBlankLines, KVR_RemoveHeader,
 *                KVR_RemoveHalftone, KVR_InvertWhiteOnBlack (in
 *                KvrPublicPeriphery.cpp)
 *    Cleanup     KVR_CleanNoise, KVR_CleanBordersExt, KVR_CleanBordersEx,
 *                KVR_AllocImgBorders, KVR_FreeImgBorders, KVR_AllocRectSet,
 *                KVR_FreeRectSet, KVR_RemovePunchHoles,
 *                KVR_RemovePunchHolesEx, KVR_CorrectLines (in
 *                KvrCorrections.cpp)
 *
 *  Threads: the tables are guarded inside; two threads may work on two
 *  different images at once, never on the same image.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"
#include "WsxImaging/VexKelvara/Sources/KvrLines.h"
#include "WsxImaging/VexKelvara/Sources/KvrPageRepairs.h"
#include "WsxImaging/VexKelvara/Sources/KvrScaling.h"
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"
#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"
#include "WsxImaging/VexKelvara/Sources/KvrWhiteOnBlack.h"

#include <cstdint>

/* Module descriptor: name, an (empty) table of 32-bit entries and a function
 * table ended by number 0. The numbers are the operations' progress codes. */
struct MODULE_FUNC
{
    std::int32_t number;
    void* function;
};
struct MODULE_DSCR
{
    char name[8];
    const std::int32_t* table;
    const MODULE_FUNC* functions;
};

typedef int (*KvrModuleCallback)(std::int32_t* statusPair, void* userData);

/* Every entry declared in this block is exported from libWsxImaging, which
 * hides everything else: an entry added here is exported without a further
 * mark (see WsxImaging/ImagingApi.h). */
#pragma GCC visibility push(default)
extern "C"
{
    int KelvaraDoInit();
    int CorctDoInit();
    void DoClose();
    void CorctDoClose();
    int KVR_Open();
    int KVR_OpenSrv(int ignored);
    void KVR_Close();
    void KVR_CloseSrv(int ignored);
    int KVR_GetVersion();
    int KVR_GetVersionSrv(int ignored);
    int CorctStart(MODULE_DSCR* descriptor);
    int FileStart(MODULE_DSCR* descriptor);

    int KVR_NewImage(const tag_IMAGE* image);
    int KVR_NewImageWH(int width, int height);
    int KVR_NewDummyImage();
    int KVR_DestroyImage(int handle);
    int KVR_DuplicateImage(int handle);
    int KVR_CopyImage(int dest, int source);
    int KVR_GetImageInfo(int handle, tag_IMAGE* out);
    int KVR_SetImageInfo(int handle, const tag_IMAGE* image);
    int KVR_GetImageExt(int handle, tag__IMAGE* out);
    int KVR_SetImageExt(int handle, const tag__IMAGE* image);
    int KVR_SetImageFlags(int handle, int bits, int operation);
    int KVR_GetImageFlags(int handle);
    int KVR_SetImageDpi(int handle, int vertical, int horizontal);
    int KVR_GetImageDpi(int handle, std::int16_t* vertical, std::int16_t* horizontal);

    int KVR_SetImageBits(int handle, int firstRow, int rowCount, const std::uint8_t* buffer);
    int KVR_GetImageBits(int handle, int firstRow, int rowCount, std::uint8_t* buffer);
    /* Length 0, or one that runs past the image, means "to the end": the
     * caller's buffer must then hold row bytes x height - position bytes. */
    int KVR_SetImageBytes(int handle, long position, long length, const std::uint8_t* buffer);
    int KVR_GetImageBytes(int handle, long position, long length, std::uint8_t* buffer);
    long KVR_GetImageBytesExt(int handle, long position, long length, std::uint8_t* buffer);
    int KVR_FileCommand(int handle, int command, long position, long length, void* buffer, void* data);

    int KVR_ImageClear(int handle);
    int KVR_ImageInvert(int handle);
    int KVR_ImageInvertExt(int handle, int mode, int threshold);
    int KVR_ImageInvertCond(int handle, int mode, int threshold);
    int KVR_ImageFlipRot(int handle, int flags);
    void FileKVR_ImageFlipRot(int handle, int flags);

    int KVR_AreaOpFile(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
                       int heightLimit, int areaType, const void* area, int sourceCode);
    int KVR_AreaOp(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
                   int heightLimit, int areaType, const void* area, int sourceCode);
    int KVR_SetArea(int handle, int areaType, const void* area, int operation);
    int KVR_PasteArea(int dest, int x, int y, int operation, int source, int areaType, const void* area);
    /* Area type 4 takes the whole image (`area` may be null). */
    int KVR_ExtractArea(int handle, int areaType, const void* area, int border);
    /* Area type 4: `area` points to the handle (int) of the image whose size
     * is taken; type 10: a record whose third and fourth 16-bit values are the
     * width and the height. */
    int KVR_NewImageExt(int areaType, const void* area, const tag_MARGINS* margins);

    int KVR_NewRoi(int handle, int type, const tag_RECT* rect);
    int KVR_DeleteRoi(int handle);
    int KVR_GetRoiInfo(int handle, int what);

    int KVR_CreateObjectIterator(int handle);
    int KVR_NewObjectIterator(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings);
    int KVR_GetNextObject(int iterator, tag_OBJECT* out);
    int KVR_DestroyObjectIterator(int iterator);

    /* 1 with the measured skew in `out` (cleared first). */
    int KVR_GetImageSkew(int handle, tag_SKEW* out, const tag_SKEWMEAS* settings);
    /* A new image straightened by the record's angles. */
    int KVR_SetImageSkew(int handle, const tag_SKEW* skew);
    /* Measures into `out`, straightens into a new image (an unchanged copy
     * when nThreshold covers both skews) and, with flags & 0x60 == 0x40,
     * turns it upright. */
    int KVR_DeskewImageEx(int handle, const tag_SKEWMEAS* settings, tag_SKEW* out);

    /* 1 with the page's margins in `out`, 0 for a white page ({W, H, W, H}). */
    int KVR_GetImageMargins(int handle, tag_MARGINS* out);
    /* A new image of the content with the wanted margins. */
    int KVR_SetImageMargins(int handle, const tag_MARGINS* current, const tag_MARGINS* wanted);
    /* Moves the content in place to left and top margins x and y: 1 moved, 0 already there. */
    int KVR_RegisterImage(int handle, int x, int y);
    /* A new image of the content with the given margins; the detected margins
     * go to `out`. A white page answers -4. */
    int KVR_CropImageEx(int handle, int left, int right, int top, int bottom, tag_MARGINS* out);
    int KVR_CropImage(int handle, int left, int right, int top, int bottom);
    /* A new white image of b's size holding a's content, placed at b's left
     * and top margins as far as the room beside the content allows (left
     * and top at 0 when a's content is wider or higher than b leaves room
     * for); 0 when a is white. */
    int KVR_AdjustImageSize(int a, int b);

    int KVR_SetCallBack(KvrModuleCallback function, std::int32_t* statusRecord, void* userData);
    int KVR_DoCallBack();

    /* Cleanup, each in place on an image or region. */
    int KVR_CleanNoise(int handle, const tag_NOISE* noise);
    int KVR_CleanBordersExt(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode,
                            tag_IMGBORDERS** profiles);
    int KVR_CleanBordersEx(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode);
    int KVR_AllocImgBorders(tag_IMGBORDERS** out);
    int KVR_FreeImgBorders(tag_IMGBORDERS* borders);
    int KVR_AllocRectSet(tag_RECTSET** out);
    int KVR_FreeRectSet(tag_RECTSET* set);
    int KVR_RemovePunchHoles(int handle, const tag_EDGES* edges);
    int KVR_RemovePunchHolesEx(int handle, const tag_EDGES* edges, const tag_HOLES* holes, tag_RECTSET** removed);
    /* Mode 1 remove, 2 repair crossed strokes, 4 redraw straight, 8 grid; a null
     * record leaves that direction out. */
    int KVR_CorrectLines(int handle, int mode, const tag_LINES* horizontal, const tag_LINES* vertical);

    /* A new image scaled by px and py per cent (modes 1, 2, 3, 101). */
    int KVR_ScaleImageToImage(int handle, int px, int py, const tag_SCALE* settings);
    /* In place: operation 1 fatten, 2 trim (n passes), 3 outline, 4 skeleton;
     * 1 changed, 0 not. */
    int KVR_ImageMorphology(int handle, int operation, int count, int flags);
    /* In place: one-pixel notches filled and bumps removed; 1 changed, 0 not. */
    int KVR_SmoothChar(int handle, int mode);
    /* A new image of twice the height (0: flags bit 0 and no half-resolution fax page). */
    int KVR_FaxStretch(int handle, int flags);
    /* In place: 1 when blank rows splitting one structure were removed. */
    int KVR_RemoveBlankLines(int handle);
    /* In place: 1 when a fax header line was found (and whitened by mode). */
    int KVR_RemoveHeader(int handle, int mode, tag_HEADER* header);
    /* In place: 1 when halftone, texture or speckled blocks were opened. */
    int KVR_RemoveHalftone(int handle);
    /* In place: 1 when a black block with white text became black text on white. */
    int KVR_InvertWhiteOnBlack(int handle, const tag_WHTonBLK* settings, int reserved);
}
#pragma GCC visibility pop
