/*
 *  KvrImageServer.h
 *
 *  The engine's image server: the process-wide image and region tables,
 *  handles, pixel buffers, the progress callback, start and close.
 *
 *    Tables        Image_Init, Image_Close, IMGPTR, IMGHND, ROIPTR,
 *                  _CheckImage, _CheckRoi
 *    Images        KvrSizedRecord, NewImageLocal, _KvrNewImage, _NewImage,
 *                  _NewImageDummy, _DestroyImage, DeleteImageLocal, _KvrDeleteImage,
 *                  ChangeImageLocal, _KvrChangeImage, GetImageLocal,
 *                  _KvrGetImage
 *    Transfers     _KvrReadImage, _KvrLoadImage, KvrReadImageBytes,
 *                  KvrLoadImageBytes, _KvrFileCommand
 *    Regions       _KvrNewRoI, _KvrDeleteRoI, _KvrGetRoIType,
 *                  ServerImageOpen, KvrOpenChecked, KvrOpenForReading,
 *                  KvrOpenForWriting, KvrWorkInPlace, ServerImageClose,
 *                  ServerGetRoiOffset,
 *                  ServerImageMark
 *    Copies        ServerCopyRectangle, DuplicateImagePtr, DuplicateImageBlank,
 *                  _KvrDuplicateImage, _KvrCopyImage, CopyImagePtr,
 *                  SubstituteImagePtr, ImagesXOR, ImagesAND, ImagesOR
 *    Masks         TagImageMask, NewImageMask, DestroyImageMask, MaskImage,
 *                  MaskImageCompl, MaskLine
 *    Progress      _KvrDoCallBack, ServerDoCallBack, KvrProgressScope
 *    Version       _KvrGetVersion
 *
 *  Defined in KvrImageServer.cpp (tables, records, regions, start and
 *  close), KvrFileCommands.cpp (transfers, file commands, progress) and
 *  KvrImageCopies.cpp (copies, combinations, masks).
 *
 *  Records never move: each lives in its own allocation, and growing the
 *  table only adds records, so a record address stays valid for as long as
 *  its image lives. The table holds at most 2000 images, so image handles
 *  never reach the region handles (2001 to 2256) and fit 16 bits.
 *
 *  One recursive mutex guards the tables; pixel work runs without it, so two
 *  threads may work on two different images at once.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstdint>
#include <mutex>
#include <vector>

std::recursive_mutex& KvrTableMutex();
#define KELVARA_THREAD_LOCK() std::lock_guard<std::recursive_mutex> kvrTableLock_(KvrTableMutex())

int Image_Init();
void Image_Close();

/* Handle -> record, or null for a handle outside the table. */
tag__IMAGE* IMGPTR(int handle);
int IMGHND(const tag__IMAGE* image);
/* Region handle -> entry, or null outside the region range. */
tag_ROI* ROIPTR(int handle);

/* 1 when the handle is a live image: mode 1 read and 2 write (pixels are
 * allocated or unpacked on demand; 2 drops the packed block), 3 exists,
 * other modes: exists with pixels. */
int _CheckImage(int handle, int mode);
int _CheckRoi(int handle, int mode);

/* What a creation record that leaves them 0 gets: 300 dpi each way, and
 * attribute 7, which images carry along but no operation interprets. */
constexpr std::uint16_t kKvrDefaultDpi = 300;
constexpr std::uint16_t kKvrDefaultAttribute = 7;

/* A creation record for a width x height image: row and column bytes
 * derived from the size, the default resolutions and attribute, no name and
 * no pixels. */
tag__IMAGE KvrSizedRecord(int width, int height);

int NewImageLocal(tag__IMAGE* record);
int _KvrNewImage(tag__IMAGE* record);
int _NewImage(int width, int height);
int _NewImageDummy();
int _DestroyImage(tag__IMAGE* image);
int DeleteImageLocal(int handle);
int _KvrDeleteImage(int handle);
int ChangeImageLocal(int handle, const tag__IMAGE* record);
int _KvrChangeImage(int handle, const tag__IMAGE* record);
int GetImageLocal(int handle, tag__IMAGE* out);
int _KvrGetImage(int handle, tag__IMAGE* out);

int _KvrReadImage(int handle, int firstRow, int rowCount, std::uint8_t* buffer);
int _KvrLoadImage(int handle, int firstRow, int rowCount, const std::uint8_t* buffer);
int KvrReadImageBytes(int handle, long position, long length, std::uint8_t* buffer);
int KvrLoadImageBytes(int handle, long position, long length, const std::uint8_t* buffer);
int _KvrFileCommand(int handle, int command, long position, long length, void* buffer, void* data);

int _KvrNewRoI(int handle, int type, const tag_RECT* rect);
int _KvrDeleteRoI(int handle);
int _KvrGetRoIType(int handle, int what);
int ServerImageOpen(int handle, int mode);
int ServerImageClose(int handle, int opened, int mode);

/*!
 *  KvrOpenChecked()
 *
 *      Input:  handle (image or region)
 *              mode (1 to read, 2 to work on it in place)
 *      Return: the opened image's handle, or KVR_ERR_HANDLE
 *
 *  Notes:
 *      (1) Opens the image and checks it; when the check fails it is closed
 *          again unchanged. Close the handle returned with
 *          ServerImageClose(handle, opened, ...).
 */
static inline int KvrOpenChecked(int handle, int mode)
{
    const int opened = ServerImageOpen(handle, mode);
    if (opened < 0)
        return KVR_ERR_HANDLE;
    if (!_CheckImage(opened, mode))
    {
        ServerImageClose(handle, opened, 1);
        return KVR_ERR_HANDLE;
    }
    return opened;
}

static inline int KvrOpenForReading(int handle)
{
    return KvrOpenChecked(handle, 1);
}

static inline int KvrOpenForWriting(int handle)
{
    return KvrOpenChecked(handle, 2);
}

void ServerGetRoiOffset(int handle, int* x, int* y);
void ServerImageMark(int ignored, int handle);

/* Bit-aligned copy of a rectangle between two pixel buffers; destination
 * pixels outside the copied columns never change. */
void ServerCopyRectangle(std::uint8_t* dest, int destRowBytes, int x, int y, const std::uint8_t* source,
                         int sourceRowBytes, int sourceX, int sourceY, int width, int rows);

int DuplicateImagePtr(const tag__IMAGE* image);
int DuplicateImageBlank(int handle);
int _KvrDuplicateImage(int handle);
int _KvrCopyImage(int dest, int source);
void CopyImagePtr(tag__IMAGE* dest, const tag__IMAGE* source);
void SubstituteImagePtr(tag__IMAGE* dest, tag__IMAGE* source);
void ImagesXOR(tag__IMAGE* dest, const tag__IMAGE* source, int x, int y);
void ImagesAND(tag__IMAGE* dest, const tag__IMAGE* source, int x, int y);
void ImagesOR(tag__IMAGE* dest, const tag__IMAGE* source, int x, int y);

/* A record plus, per row, a mask row of row bytes (null = none); the mask
 * rows belong to whoever set them. */
struct TagImageMask
{
    tag__IMAGE image;
    std::vector<const std::uint8_t*> rows;
};
TagImageMask* NewImageMask(const tag__IMAGE* image);
void DestroyImageMask(TagImageMask* mask);
void MaskImage(tag__IMAGE* image, const TagImageMask* mask);
void MaskImageCompl(tag__IMAGE* image, const TagImageMask* mask);
int MaskLine(std::uint8_t* row, const TagImageMask* mask, int rowIndex, int length);

/* Progress: code -1 enters and -2 leaves an operation (only the outermost
 * pair reaches the callback); other codes report a step. Nonzero = go on. */
int _KvrDoCallBack(int handle, int code, int step);
int ServerDoCallBack(int handle, int code, int step);
void KvrSetProgressCallback(KvrProgressFn function, tag_CBSTATUS* status);

/* Enters an operation for the progress callback and leaves it on every path. */
class KvrProgressScope
{
public:
    explicit KvrProgressScope(int handle) : m_Handle(handle) { ServerDoCallBack(m_Handle, -1, 0); }
    ~KvrProgressScope() { ServerDoCallBack(m_Handle, -2, 0); }
    KvrProgressScope(const KvrProgressScope&) = delete;
    KvrProgressScope& operator=(const KvrProgressScope&) = delete;

private:
    int m_Handle;
};

/*!
 *  KvrWorkInPlace()
 *
 *      Input:  handle (image or region)
 *              work (callable taking the opened handle, returning the result)
 *              kept (callable telling from the result whether the change stays)
 *      Return: the work's result, or KVR_ERR_HANDLE
 *
 *  Notes:
 *      (1) Opens the image for writing, runs the work inside a progress
 *          scope and closes it, keeping the change only when kept(result).
 */
template <typename Work, typename Kept>
static inline int KvrWorkInPlace(int handle, Work work, Kept kept)
{
    const int opened = KvrOpenForWriting(handle);
    if (opened < 0)
        return opened;
    int result;
    {
        KvrProgressScope progress(opened);
        result = work(opened);
    }
    ServerImageClose(handle, opened, kept(result) ? 2 : 1);
    return result;
}

static inline bool KvrKeptWhenOne(int result)
{
    return result == 1;
}

static inline bool KvrKeptWhenDone(int result)
{
    return result >= 0;
}

int _KvrGetVersion(int n);

/* Live images in the table (for the object layer's checks and tests). */
int KvrLiveImageCount();
