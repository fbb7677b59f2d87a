/*
 *  KvrImageServer.cpp
 *
 *  Image and region tables, records, handles, regions with their temporary
 *  images, start and close. Transfers, file commands and the progress
 *  callback are in KvrFileCommands.cpp, copies and masks in
 *  KvrImageCopies.cpp. See KvrImageServer.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrPageMemory.h"
#include "WsxImaging/VexKelvara/Sources/KvrCompression.h"
#include "WsxImaging/VexKelvara/Sources/KvrEntry.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
constexpr int kInitialImages = 32;

bool g_TablesReady = false;
std::vector<std::unique_ptr<tag__IMAGE>> g_ph_Images; // records never move
std::vector<tag_ROI> g_ph_Roi;

std::uint8_t* allocateWhite(std::size_t size)
{
    auto* bits = static_cast<std::uint8_t*>(KvrMallocForOverwrite(size));
    if (bits)
        std::memset(bits, 0xFF, size);
    return bits;
}

void freeRecordContents(tag__IMAGE* image)
{
    KvrFree(image->bits);
    ImageCompFree(image);
    std::memset(image, 0, sizeof(*image));
}

/* First free record, growing the table (up to 2000 records) when full. */
tag__IMAGE* GetFreeImageHandle()
{
    for (auto& record : g_ph_Images)
        if (record->use == 0)
            return record.get();
    const std::size_t old = g_ph_Images.size();
    if (old >= static_cast<std::size_t>(kKvrMaxImages))
        return nullptr;
    const std::size_t grown = std::min<std::size_t>(old * 2, kKvrMaxImages);
    try
    {
        g_ph_Images.reserve(grown);
        for (std::size_t i = old; i < grown; ++i)
            g_ph_Images.push_back(std::make_unique<tag__IMAGE>());
    }
    catch (...)
    {
        g_ph_Images.resize(old);
        return nullptr;
    }
    return g_ph_Images[old].get();
}

bool validGeometry(int width, int height, int rowBytes, int columnBytes)
{
    return width >= 1 && height >= 1 && width <= kKvrMaxSide && height <= kKvrMaxSide &&
           rowBytes >= KvrDerivedBytes(width) && columnBytes >= KvrDerivedBytes(height) &&
           rowBytes <= KvrDerivedBytes(kKvrMaxSide) && columnBytes <= KvrDerivedBytes(kKvrMaxSide);
}

int evenBytes(int bytes)
{
    if (bytes == 0)
        return 2;
    return bytes + (bytes & 1);
}

/* Copies rectangle `rect` of image `source` into `dest` at (x, y), clipped to
 * both images. */
void copyRectClipped(tag__IMAGE* dest, int x, int y, const tag__IMAGE* source, const tag_RECT& rect)
{
    const int left = std::max<int>(rect.left, 0), top = std::max<int>(rect.top, 0);
    const int right = std::min<int>(rect.right, source->width - 1);
    const int bottom = std::min<int>(rect.bottom, source->height - 1);
    int width = right - left + 1, rows = bottom - top + 1;
    x += left - rect.left;
    y += top - rect.top;
    width = std::min(width, dest->width - x);
    rows = std::min(rows, dest->height - y);
    if (width <= 0 || rows <= 0 || x < 0 || y < 0)
        return;
    ServerCopyRectangle(dest->bits, dest->rowBytes, x, y, source->bits, source->rowBytes, left, top, width, rows);
}

int ServerRoiOpen(int handle, int mode)
{
    KELVARA_THREAD_LOCK();
    tag_ROI* roi = ROIPTR(handle);
    if (!roi || roi->image == 0)
        return KVR_ERR_PARAM;
    if (roi->type == 2)
        return roi->image;
    if (roi->type != 1 || !_CheckImage(roi->image, 1))
        return KVR_ERR_PARAM;
    const tag__IMAGE* image = IMGPTR(roi->image);
    const int temp = _NewImage(roi->rect.right - roi->rect.left + 1, roi->rect.bottom - roi->rect.top + 1);
    if (temp < 0)
        return temp;
    tag__IMAGE* tempImage = IMGPTR(temp);
    copyRectClipped(tempImage, 0, 0, image, roi->rect);
    tempImage->attribute = image->attribute;
    tempImage->xDpi = image->xDpi;
    tempImage->yDpi = image->yDpi;
    KvrCopyName(tempImage->name, image->name);
    if (mode >= 1 && mode <= 3)
        tempImage->use = static_cast<std::uint16_t>(mode);
    return temp;
}

int ServerRoiClose(int handle, int opened, int mode)
{
    KELVARA_THREAD_LOCK();
    tag_ROI* roi = ROIPTR(handle);
    if (!roi || (roi->type != 1 && roi->type != 2))
        return KVR_ERR_PARAM;
    if (roi->type == 2)
        return 1;
    tag__IMAGE* temp = IMGPTR(opened);
    if (!temp || temp->use == 0)
        return 1;
    if (mode == 2 && _CheckImage(roi->image, 2))
    {
        tag__IMAGE* image = IMGPTR(roi->image);
        const tag_RECT whole{0, 0, static_cast<std::int16_t>(temp->width - 1),
                             static_cast<std::int16_t>(temp->height - 1)};
        copyRectClipped(image, roi->rect.left, roi->rect.top, temp, whole);
    }
    // Every temporary image is released here, whatever mode it was opened in.
    freeRecordContents(temp);
    return 1;
}
} // namespace

std::recursive_mutex& KvrTableMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

int Image_Init()
{
    KELVARA_THREAD_LOCK();
    Image_Close();
    try
    {
        g_ph_Images.reserve(kInitialImages);
        for (int i = 0; i < kInitialImages; ++i)
            g_ph_Images.push_back(std::make_unique<tag__IMAGE>());
        g_ph_Roi.assign(kKvrMaxRegions, tag_ROI{});
    }
    catch (...)
    {
        g_ph_Images.clear();
        g_ph_Roi.clear();
        return KVR_ERR_MEMORY;
    }
    g_TablesReady = true;
    return 0;
}

void Image_Close()
{
    KELVARA_THREAD_LOCK();
    // Images still in the table lose their pixels and blocks with it.
    for (auto& record : g_ph_Images)
        if (record->use != 0)
            freeRecordContents(record.get());
    g_ph_Images.clear();
    g_ph_Images.shrink_to_fit();
    g_ph_Roi.clear();
    g_ph_Roi.shrink_to_fit();
    g_TablesReady = false;
}

tag__IMAGE* IMGPTR(int handle)
{
    KELVARA_THREAD_LOCK();
    if (!g_TablesReady || handle < 1 || handle > static_cast<int>(g_ph_Images.size()))
        return nullptr;
    return g_ph_Images[handle - 1].get();
}

int IMGHND(const tag__IMAGE* image)
{
    KELVARA_THREAD_LOCK();
    for (std::size_t i = 0; i < g_ph_Images.size(); ++i)
        if (g_ph_Images[i].get() == image)
            return static_cast<int>(i) + 1;
    return KVR_ERR_HANDLE;
}

tag_ROI* ROIPTR(int handle)
{
    KELVARA_THREAD_LOCK();
    const int index = handle - kKvrFirstRegionHandle;
    if (!g_TablesReady || index < 0 || index >= static_cast<int>(g_ph_Roi.size()))
        return nullptr;
    return &g_ph_Roi[index];
}

int KvrLiveImageCount()
{
    KELVARA_THREAD_LOCK();
    int count = 0;
    for (auto& record : g_ph_Images)
        count += record->use != 0;
    return count;
}

int _CheckImage(int handle, int mode)
{
    KELVARA_THREAD_LOCK();
    tag__IMAGE* image = IMGPTR(handle);
    if (!image || image->use == 0)
        return 0;
    if (mode == 1 || mode == 2)
    {
        if (!image->bits)
        {
            image->bits = static_cast<std::uint8_t*>(KvrMalloc(KvrBufferSize(image)));
            if (!image->bits)
                return 0;
            if (image->compSlot != 0)
                ImageDecompress(image);
        }
        if (mode == 2)
            ImageCompFree(image);
        return 1;
    }
    if (mode == 3)
        return 1;
    return image->bits != nullptr;
}

int _CheckRoi(int handle, int mode)
{
    KELVARA_THREAD_LOCK();
    tag_ROI* roi = ROIPTR(handle);
    if (!roi)
        return 0;
    if (mode >= 1 && mode <= 3)
        return roi->image != 0;
    return mode == 4;
}

int NewImageLocal(tag__IMAGE* record)
{
    KELVARA_THREAD_LOCK();
    if (!g_TablesReady)
        return KVR_ERR_MISSING;
    if (!record)
        return KVR_ERR_MISSING;
    if (record->width <= 0 || record->height <= 0)
        return KVR_ERR_PARAM;
    record->rowBytes = static_cast<std::uint16_t>(evenBytes(record->rowBytes));
    record->columnBytes = static_cast<std::uint16_t>(evenBytes(record->columnBytes));
    if (!validGeometry(record->width, record->height, record->rowBytes, record->columnBytes))
        return KVR_ERR_PARAM;
    tag__IMAGE* slot = GetFreeImageHandle();
    if (!slot)
        return KVR_ERR_MISSING;
    std::uint8_t* bits = record->bits;
    if (!bits)
    {
        bits = allocateWhite(KvrBufferSize(record));
        if (!bits)
            return KVR_ERR_MEMORY;
    }
    *slot = *record;
    slot->bits = bits;
    slot->name[127] = '\0';
    if (slot->xDpi == 0)
        slot->xDpi = kKvrDefaultDpi;
    if (slot->yDpi == 0)
        slot->yDpi = kKvrDefaultDpi;
    if (slot->attribute == 0)
        slot->attribute = kKvrDefaultAttribute;
    slot->flags = 0;
    slot->reserved = 0;
    slot->use = kKvrUseInUse;
    slot->counter = 0;
    slot->compSlot = 0;
    return IMGHND(slot);
}

int _KvrNewImage(tag__IMAGE* record)
{
    return NewImageLocal(record);
}

tag__IMAGE KvrSizedRecord(int width, int height)
{
    tag__IMAGE record{};
    record.width = static_cast<std::int16_t>(width);
    record.height = static_cast<std::int16_t>(height);
    record.rowBytes = static_cast<std::uint16_t>(KvrDerivedBytes(width));
    record.columnBytes = static_cast<std::uint16_t>(KvrDerivedBytes(height));
    record.xDpi = record.yDpi = kKvrDefaultDpi;
    record.attribute = kKvrDefaultAttribute;
    return record;
}

int _NewImage(int width, int height)
{
    if (width <= 0 || height <= 0 || width > kKvrMaxSide || height > kKvrMaxSide)
        return KVR_ERR_PARAM;
    tag__IMAGE record = KvrSizedRecord(width, height);
    return NewImageLocal(&record);
}

int _NewImageDummy()
{
    return _NewImage(1, 1);
}

int _DestroyImage(tag__IMAGE* image)
{
    KELVARA_THREAD_LOCK();
    if (image->flags & kKvrFlagProtected)
        return 0;
    const int handle = IMGHND(image);
    freeRecordContents(image);
    for (auto& roi : g_ph_Roi)
        if (roi.image == handle)
            roi = tag_ROI{};
    return 0;
}

int DeleteImageLocal(int handle)
{
    KELVARA_THREAD_LOCK();
    if (!_CheckImage(handle, 3))
        return KVR_ERR_HANDLE;
    return _DestroyImage(IMGPTR(handle));
}

int _KvrDeleteImage(int handle)
{
    return DeleteImageLocal(handle);
}

int ChangeImageLocal(int handle, const tag__IMAGE* record)
{
    KELVARA_THREAD_LOCK();
    if (!_CheckImage(handle, 3))
        return KVR_ERR_HANDLE;
    if (!record)
        return KVR_ERR_MISSING;
    tag__IMAGE wanted = *record;
    wanted.rowBytes = static_cast<std::uint16_t>(evenBytes(wanted.rowBytes));
    wanted.columnBytes = static_cast<std::uint16_t>(evenBytes(wanted.columnBytes));
    // A record that does not fit its own buffer would send every later
    // operation past it.
    if (!validGeometry(wanted.width, wanted.height, wanted.rowBytes, wanted.columnBytes))
        return KVR_ERR_PARAM;
    tag__IMAGE* image = IMGPTR(handle);
    const bool geometryChanged = wanted.columnBytes != image->columnBytes || wanted.height != image->height ||
                                 wanted.rowBytes != image->rowBytes || wanted.width != image->width;
    std::uint8_t* bits = image->bits;
    const std::int64_t compSlot = image->compSlot;
    const bool restore = compSlot != 0 && !(wanted.flags & kKvrFlagKeepBlock);
    const std::uint16_t use = image->use;
    *image = wanted;
    image->name[127] = '\0';
    image->bits = bits;
    image->compSlot = compSlot;
    image->use = (use & kKvrUseIteratorOwned) | kKvrUseInUse;
    image->counter = 0;
    if (geometryChanged)
    {
        KvrFree(image->bits);
        ImageCompFree(image);
        image->bits = static_cast<std::uint8_t*>(KvrMalloc(KvrBufferSize(image) + 4));
        return image->bits ? 0 : KVR_ERR_MEMORY;
    }
    if (restore)
    {
        auto* fresh = static_cast<std::uint8_t*>(KvrMalloc(KvrBufferSize(image)));
        if (!fresh)
            return KVR_ERR_MEMORY;
        KvrFree(image->bits);
        image->bits = fresh;
        ImageDecompress(image);
        ImageCompFree(image);
    }
    return 0;
}

int _KvrChangeImage(int handle, const tag__IMAGE* record)
{
    return ChangeImageLocal(handle, record);
}

int GetImageLocal(int handle, tag__IMAGE* out)
{
    KELVARA_THREAD_LOCK();
    if (!out)
        return KVR_ERR_MISSING;
    if (_CheckRoi(handle, 1))
    {
        const tag_ROI* roi = ROIPTR(handle);
        if (!_CheckImage(roi->image, 3))
            return KVR_ERR_HANDLE;
        *out = *IMGPTR(roi->image);
        if (roi->type == 1)
        {
            out->width = static_cast<std::int16_t>(roi->rect.right - roi->rect.left + 1);
            out->height = static_cast<std::int16_t>(roi->rect.bottom - roi->rect.top + 1);
            out->rowBytes = static_cast<std::uint16_t>((out->width - 1) / 8 + 1);
        }
        return 0;
    }
    if (!_CheckImage(handle, 3))
        return KVR_ERR_HANDLE;
    *out = *IMGPTR(handle);
    return handle;
}

int _KvrGetImage(int handle, tag__IMAGE* out)
{
    return GetImageLocal(handle, out);
}

int _KvrNewRoI(int handle, int type, const tag_RECT* rect)
{
    KELVARA_THREAD_LOCK();
    if (!_CheckImage(handle, 3))
        return KVR_ERR_HANDLE;
    if (g_ph_Roi.empty())
        return KVR_ERR_PARAM;
    const tag__IMAGE* image = IMGPTR(handle);
    tag_RECT area{};
    if (type == 1)
    {
        if (!rect)
            return KVR_ERR_MISSING;
        // The rectangle must lie inside the image: opening the region copies it.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
            rect->right >= image->width || rect->bottom >= image->height)
            return KVR_ERR_PARAM;
        area = *rect;
    }
    else if (type == 2)
        area =
            tag_RECT{0, 0, static_cast<std::int16_t>(image->width - 1), static_cast<std::int16_t>(image->height - 1)};
    else
        return KVR_ERR_PARAM;
    for (std::size_t i = 0; i < g_ph_Roi.size(); ++i)
        if (g_ph_Roi[i].image == 0)
        {
            g_ph_Roi[i] = tag_ROI{static_cast<std::uint16_t>(handle), static_cast<std::uint16_t>(type), area};
            return kKvrFirstRegionHandle + static_cast<int>(i);
        }
    return KVR_ERR_MEMORY;
}

int _KvrDeleteRoI(int handle)
{
    KELVARA_THREAD_LOCK();
    if (!_CheckRoi(handle, 4))
        return KVR_ERR_HANDLE;
    *ROIPTR(handle) = tag_ROI{};
    return 0;
}

int _KvrGetRoIType(int handle, int what)
{
    KELVARA_THREAD_LOCK();
    if (_CheckRoi(handle, 4))
    {
        const tag_ROI* roi = ROIPTR(handle);
        if (what == 1)
            return roi->image;
        if (what == 2)
            return roi->type;
        return KVR_ERR_PARAM;
    }
    if (_CheckImage(handle, 3))
    {
        if (what == 1)
            return handle;
        if (what == 2)
            return 100;
    }
    return KVR_ERR_PARAM;
}

int ServerImageOpen(int handle, int mode)
{
    if (handle < kKvrFirstRegionHandle || handle >= kKvrFirstRegionHandle + kKvrMaxRegions)
        return handle;
    return ServerRoiOpen(handle, mode);
}

int ServerImageClose(int handle, int opened, int mode)
{
    if (handle < kKvrFirstRegionHandle || handle >= kKvrFirstRegionHandle + kKvrMaxRegions)
        return 1;
    return ServerRoiClose(handle, opened, mode);
}

void ServerGetRoiOffset(int handle, int* x, int* y)
{
    KELVARA_THREAD_LOCK();
    int left = 0, top = 0;
    if (_CheckRoi(handle, 1))
    {
        const tag_ROI* roi = ROIPTR(handle);
        left = roi->rect.left;
        top = roi->rect.top;
    }
    if (x)
        *x = left;
    if (y)
        *y = top;
}

void ServerImageMark(int, int handle)
{
    KELVARA_THREAD_LOCK();
    if (tag__IMAGE* image = IMGPTR(handle))
        image->use |= kKvrUseIteratorOwned;
}

int _KvrGetVersion(int)
{
    // Asking for the version never closes the engine under live images.
    return 0x03020000;
}

extern "C" int KelvaraDoInit()
{
    const int result = Image_Init();
    if (result < 0)
        return result;
    ObjIter_Init();
    Comp_Init();
    G3X3Init();
    LineInit(); // a start forgets defaults changed since the last one
    return 0;
}

extern "C" int CorctDoInit()
{
    return KelvaraDoInit();
}

extern "C" void DoClose()
{
    ObjIter_Close();
    Comp_Close();
    G3X3Close();
    Image_Close();
}

extern "C" void CorctDoClose()
{
    DoClose();
}
