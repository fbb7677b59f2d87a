/*
 *  KvrPublic.cpp
 *
 *  The KVR_ entries: argument checks and conversions, then the worker.
 *  See KvrPublic.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrEntry.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr long kByteChunk = 32767;

int GetImageInfoLocal(int handle, tag_IMAGE* out)
{
    if (!out)
        return KVR_ERR_PARAM;
    tag__IMAGE record{};
    const int result = _KvrGetImage(handle, &record);
    if (result < 0)
        return result;
    out->width = record.width;
    out->height = record.height;
    out->rowBytes = static_cast<std::int16_t>(record.rowBytes);
    out->yDpi = static_cast<std::int16_t>(record.yDpi);
    out->xDpi = static_cast<std::int16_t>(record.xDpi);
    out->flags = static_cast<std::int16_t>(record.flags | (record.reserved << 8)); // flag byte low
    out->attribute = static_cast<std::int16_t>(record.attribute);
    KvrCopyName(out->name, record.name);
    std::memset(out->reserved, 0, sizeof(out->reserved));
    return result;
}

int setImageInfoLocal(int handle, const tag_IMAGE* image)
{
    if (!image)
        return KVR_ERR_PARAM;
    if (image->width <= 0 || image->height <= 0 || image->rowBytes < 0 || image->yDpi < 0 || image->xDpi < 0)
        return KVR_ERR_PARAM;
    tag__IMAGE record{};
    record.width = image->width;
    record.height = image->height;
    record.rowBytes = static_cast<std::uint16_t>(image->rowBytes);
    record.columnBytes = static_cast<std::uint16_t>(KvrDerivedBytes(image->height));
    record.yDpi = static_cast<std::uint16_t>(image->yDpi);
    record.xDpi = static_cast<std::uint16_t>(image->xDpi);
    record.attribute = static_cast<std::uint16_t>(image->attribute);
    record.flags = static_cast<std::uint8_t>(image->flags & 0xFE);
    record.reserved = static_cast<std::uint8_t>((image->flags >> 8) & 0xFF);
    KvrCopyName(record.name, image->name);
    return _KvrChangeImage(handle, &record);
}

/* The byte count an entry moves: the length when it fits, else up to the
 * end; -3 for a position outside the image. */
long byteCount(int handle, long position, long length, const void* buffer)
{
    if (position < 0 || length < 0 || !buffer)
        return KVR_ERR_PARAM;
    tag_IMAGE description{};
    const int info = GetImageInfoLocal(handle, &description);
    if (info < 0)
        return info;
    if (info == 0)
        return KVR_ERR_HANDLE; // a region has no bytes of its own
    const long size = static_cast<long>(description.rowBytes) * description.height;
    if (position >= size)
        return KVR_ERR_PARAM;
    return (length != 0 && length <= size - position) ? length : size - position;
}

int flipRot(int handle, int flags)
{
    switch (flags & 3)
    {
    case 3:
        return _KvrRotate270(handle);
    case 2:
        return _KvrRotate180(handle);
    case 1:
        return _KvrRotate90(handle);
    default:
        break;
    }
    if (flags & 4)
        return _KvrFlipHorz(handle);
    if (flags & 8)
        return _KvrFlipVert(handle);
    return 0;
}

KvrModuleCallback g_ModuleCallback = nullptr;
std::int32_t* g_ModuleStatus = nullptr;
void* g_ModuleUserData = nullptr;
std::int32_t g_ModuleStatusPair[2] = {0, 0};

const std::int32_t kEmptyTable[1] = {0};
constexpr int kCorrectionNumbers[] = {21, 22, 23, 30, 31, 33, 57, 58, 59, 66, 60,
                                      61, 62, 64, 65, 84, 68, 69, 70, 71, 83};
constexpr int kImageNumbers[] = {16, 43, 44, 12, 11, 79, 41, 45, 40,  42, 13,  80, 14,
                                 15, 63, 25, 26, 27, 28, 20, 85, 113, 67, 114, 115};

template <std::size_t N>
const MODULE_FUNC* moduleFunctions(const int (&numbers)[N])
{
    static MODULE_FUNC functions[N + 1] = {};
    for (std::size_t i = 0; i < N; ++i)
        functions[i] = MODULE_FUNC{numbers[i], nullptr};
    functions[N] = MODULE_FUNC{0, nullptr};
    return functions;
}

/* Fills a module descriptor: its name (at most 7 letters), the empty table
 * and its functions. */
int describeModule(MODULE_DSCR* descriptor, const char* name, const MODULE_FUNC* functions)
{
    if (!descriptor)
        return KVR_ERR_MISSING;
    std::memset(descriptor->name, 0, sizeof(descriptor->name));
    std::memcpy(descriptor->name, name, std::min(std::strlen(name), sizeof(descriptor->name) - 1));
    descriptor->table = kEmptyTable;
    descriptor->functions = functions;
    return 0;
}
/* Moves rows `firstRow` on (all the rest when `rowCount` is 0) between the
 * image and `buffer` through `transfer` (_KvrLoadImage or _KvrReadImage), a
 * chunk of at most kByteChunk bytes at a time. */
template <typename Buffer>
int transferRows(int handle, int firstRow, int rowCount, Buffer* buffer, int (*transfer)(int, int, int, Buffer*))
{
    tag__IMAGE record{};
    if (firstRow < 0 || rowCount < 0 || !buffer)
        return KVR_ERR_PARAM;
    if (_KvrGetImage(handle, &record) <= 0)
        return KVR_ERR_HANDLE;
    if (firstRow + static_cast<long>(rowCount) > record.height)
        return KVR_ERR_PARAM;
    const int rows = rowCount == 0 ? record.height - firstRow : rowCount;
    const int chunk = std::max(1, static_cast<int>(kByteChunk / record.rowBytes));
    for (int done = 0; done < rows; done += chunk)
    {
        const int n = std::min(chunk, rows - done);
        const int result =
            transfer(handle, firstRow + done, n, buffer + static_cast<std::size_t>(done) * record.rowBytes);
        if (result < 0)
            return result;
    }
    return 0;
}

} // namespace

extern "C"
{
    int KVR_Open()
    {
        return 1;
    }
    int KVR_OpenSrv(int)
    {
        return 1;
    }
    void KVR_Close() {}
    void KVR_CloseSrv(int) {}
    int KVR_GetVersion()
    {
        return 0;
    }
    int KVR_GetVersionSrv(int)
    {
        return 0;
    }

    int CorctStart(MODULE_DSCR* descriptor)
    {
        static const MODULE_FUNC* functions = moduleFunctions(kCorrectionNumbers);
        return describeModule(descriptor, "Corct", functions);
    }

    int FileStart(MODULE_DSCR* descriptor)
    {
        static const MODULE_FUNC* functions = moduleFunctions(kImageNumbers);
        return describeModule(descriptor, "File", functions);
    }

    int KVR_NewImage(const tag_IMAGE* image)
    {
        return KvrGuarded([&] {
            if (!image || image->width <= 0 || image->height <= 0 || image->yDpi < 0 || image->xDpi < 0)
                return static_cast<int>(KVR_ERR_PARAM);
            tag__IMAGE record = KvrSizedRecord(image->width, image->height);
            record.yDpi = static_cast<std::uint16_t>(image->yDpi);
            record.xDpi = static_cast<std::uint16_t>(image->xDpi);
            record.flags = static_cast<std::uint8_t>(image->flags);
            record.attribute = static_cast<std::uint16_t>(image->attribute);
            KvrCopyName(record.name, image->name);
            return _KvrNewImage(&record);
        });
    }

    int KVR_NewImageWH(int width, int height)
    {
        if (width <= 0 || height <= 0 || width > kKvrMaxSide || height > kKvrMaxSide)
            return KVR_ERR_PARAM;
        tag_IMAGE image{};
        image.width = static_cast<std::int16_t>(width);
        image.height = static_cast<std::int16_t>(height);
        image.yDpi = image.xDpi = kKvrDefaultDpi;
        image.attribute = kKvrDefaultAttribute;
        return KVR_NewImage(&image);
    }

    int KVR_NewDummyImage()
    {
        return KvrGuarded([] { return _NewImageDummy(); });
    }
    int KVR_DestroyImage(int handle)
    {
        return KvrGuarded([&] { return _KvrDeleteImage(handle); });
    }
    int KVR_DuplicateImage(int handle)
    {
        return KvrGuarded([&] { return _KvrDuplicateImage(handle); });
    }
    int KVR_CopyImage(int dest, int source)
    {
        return KvrGuarded([&] { return _KvrCopyImage(dest, source); });
    }

    int KVR_GetImageInfo(int handle, tag_IMAGE* out)
    {
        return KvrGuarded([&] { return GetImageInfoLocal(handle, out); });
    }

    int KVR_SetImageInfo(int handle, const tag_IMAGE* image)
    {
        return KvrGuarded([&] { return setImageInfoLocal(handle, image); });
    }

    int KVR_GetImageExt(int handle, tag__IMAGE* out)
    {
        return KvrGuarded([&] { return out ? _KvrGetImage(handle, out) : static_cast<int>(KVR_ERR_MISSING); });
    }

    int KVR_SetImageExt(int handle, const tag__IMAGE* image)
    {
        return KvrGuarded([&] { return image ? _KvrChangeImage(handle, image) : static_cast<int>(KVR_ERR_MISSING); });
    }

    int KVR_SetImageFlags(int handle, int bits, int operation)
    {
        return KvrGuarded([&] {
            tag_IMAGE description{};
            const int info = GetImageInfoLocal(handle, &description);
            if (info < 0)
                return info;
            const int mask = bits & kKvrPublicFlagMask;
            if (operation == 1)
                description.flags = static_cast<std::int16_t>(description.flags | mask);
            else if (operation == 2)
                description.flags = static_cast<std::int16_t>(description.flags & ~mask);
            else if (operation == 3)
                description.flags = static_cast<std::int16_t>(description.flags ^ mask);
            return setImageInfoLocal(handle, &description);
        });
    }

    int KVR_GetImageFlags(int handle)
    {
        return KvrGuarded([&] {
            tag_IMAGE description{};
            const int info = GetImageInfoLocal(handle, &description);
            return info < 0 ? info : (description.flags & kKvrPublicFlagMask);
        });
    }

    int KVR_SetImageDpi(int handle, int vertical, int horizontal)
    {
        return KvrGuarded([&] {
            tag_IMAGE description{};
            const int info = GetImageInfoLocal(handle, &description);
            if (info < 0)
                return info;
            // A negative vertical value replaces neither resolution: the
            // description is written back as it was.
            if (vertical >= 0)
            {
                if (vertical > 0x7FFF || horizontal < 0 || horizontal > 0x7FFF)
                    return static_cast<int>(KVR_ERR_PARAM);
                description.yDpi = static_cast<std::int16_t>(vertical);
                description.xDpi = static_cast<std::int16_t>(horizontal);
            }
            return setImageInfoLocal(handle, &description);
        });
    }

    int KVR_GetImageDpi(int handle, std::int16_t* vertical, std::int16_t* horizontal)
    {
        return KvrGuarded([&] {
            tag_IMAGE description{};
            const int info = GetImageInfoLocal(handle, &description);
            if (info < 0)
                return info;
            if (vertical)
                *vertical = description.yDpi;
            if (horizontal)
                *horizontal = description.xDpi;
            return info;
        });
    }

    int KVR_SetImageBits(int handle, int firstRow, int rowCount, const std::uint8_t* buffer)
    {
        return KvrGuarded([&] { return transferRows(handle, firstRow, rowCount, buffer, _KvrLoadImage); });
    }

    int KVR_GetImageBits(int handle, int firstRow, int rowCount, std::uint8_t* buffer)
    {
        return KvrGuarded([&] { return transferRows(handle, firstRow, rowCount, buffer, _KvrReadImage); });
    }

    int KVR_SetImageBytes(int handle, long position, long length, const std::uint8_t* buffer)
    {
        return KvrGuarded([&] {
            // The caller's buffer is only read; the engine whitens the padding
            // of every row it stores.
            const long count = byteCount(handle, position, length, buffer);
            if (count < 0)
                return static_cast<int>(count);
            for (long done = 0; done < count; done += kByteChunk)
            {
                const long n = std::min(kByteChunk, count - done);
                const int result =
                    _KvrFileCommand(handle, 3, position + done, n, const_cast<std::uint8_t*>(buffer + done), nullptr);
                if (result < 0)
                    return result;
            }
            return 0;
        });
    }

    long KVR_GetImageBytesExt(int handle, long position, long length, std::uint8_t* buffer)
    {
        try
        {
            const long count = byteCount(handle, position, length, buffer);
            if (count < 0)
                return count;
            for (long done = 0; done < count; done += kByteChunk)
            {
                const long n = std::min(kByteChunk, count - done);
                const int result = _KvrFileCommand(handle, 4, position + done, n, buffer + done, nullptr);
                if (result < 0)
                    return result;
            }
            return count;
        }
        catch (...)
        {
            return KVR_ERR_MEMORY;
        }
    }

    int KVR_GetImageBytes(int handle, long position, long length, std::uint8_t* buffer)
    {
        const long result = KVR_GetImageBytesExt(handle, position, length, buffer);
        return result < 0 ? static_cast<int>(result) : 0;
    }

    int KVR_FileCommand(int handle, int command, long position, long length, void* buffer, void* data)
    {
        return KvrGuarded([&] { return _KvrFileCommand(handle, command, position, length, buffer, data); });
    }

    int KVR_ImageClear(int handle)
    {
        return KvrGuarded([&] { return _KvrSetArea(handle, kKvrAreaImage, nullptr, 2); });
    }
    int KVR_ImageInvert(int handle)
    {
        return KvrGuarded([&] { return _KvrInvert(handle, 1, 0); });
    }

    int KVR_ImageInvertExt(int handle, int mode, int threshold)
    {
        return KvrGuarded([&] { return _KvrInvert(handle, mode, threshold); });
    }

    int KVR_ImageInvertCond(int handle, int mode, int threshold)
    {
        return KvrGuarded([&] { return _KvrInvert(handle, mode, threshold); });
    }

    int KVR_ImageFlipRot(int handle, int flags)
    {
        return KvrGuarded([&] { return flipRot(handle, flags); });
    }

    void FileKVR_ImageFlipRot(int handle, int flags)
    {
        KvrGuarded([&] {
            int result = (flags & 3) ? flipRot(handle, flags & 3) : 0;
            if (result >= 0 && (flags & 4))
                result = _KvrFlipHorz(handle);
            if (result >= 0 && (flags & 8))
                result = _KvrFlipVert(handle);
            return result;
        });
    }

    int KVR_AreaOpFile(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
                       int heightLimit, int areaType, const void* area, int sourceCode)
    {
        return KvrGuarded([&] {
            return _KvrAreaOp(dest, x, y, destCode, source, minLeft, minTop, widthLimit, heightLimit, areaType, area,
                              sourceCode);
        });
    }

    int KVR_AreaOp(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
                   int heightLimit, int areaType, const void* area, int sourceCode)
    {
        return KVR_AreaOpFile(dest, x, y, destCode, source, minLeft, minTop, widthLimit, heightLimit, areaType, area,
                              sourceCode);
    }

    int KVR_SetArea(int handle, int areaType, const void* area, int operation)
    {
        return KvrGuarded([&] { return _KvrSetArea(handle, areaType, area, operation); });
    }

    int KVR_PasteArea(int dest, int x, int y, int operation, int source, int areaType, const void* area)
    {
        return KvrGuarded([&] { return _KvrPasteArea(dest, x, y, operation, source, areaType, area); });
    }

    int KVR_ExtractArea(int handle, int areaType, const void* area, int border)
    {
        return KvrGuarded([&] {
            if (areaType != kKvrAreaImage && !area)
                return static_cast<int>(KVR_ERR_MISSING);
            return _KvrExtractArea(handle, areaType, area, border);
        });
    }

    int KVR_NewImageExt(int areaType, const void* area, const tag_MARGINS* margins)
    {
        return KvrGuarded([&] { return _KvrNewImageExt(areaType, area, margins); });
    }

    int KVR_NewRoi(int handle, int type, const tag_RECT* rect)
    {
        return KvrGuarded([&] { return _KvrNewRoI(handle, type, rect); });
    }

    int KVR_DeleteRoi(int handle)
    {
        return KvrGuarded([&] { return _KvrDeleteRoI(handle); });
    }
    int KVR_GetRoiInfo(int handle, int what)
    {
        return KvrGuarded([&] { return _KvrGetRoIType(handle, what); });
    }

    int KVR_CreateObjectIterator(int handle)
    {
        return KvrGuarded([&] { return _KvrNewObjectIterator(handle, nullptr, nullptr); });
    }

    int KVR_NewObjectIterator(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings)
    {
        return KvrGuarded([&] { return _KvrNewObjectIterator(handle, rect, settings); });
    }

    int KVR_GetNextObject(int iterator, tag_OBJECT* out)
    {
        return KvrGuarded([&] { return _KvrGetNextObject(iterator, out); });
    }

    int KVR_DestroyObjectIterator(int iterator)
    {
        return KvrGuarded([&] { return _KvrDestroyObjectIterator(iterator); });
    }

    int KVR_SetCallBack(KvrModuleCallback function, std::int32_t* statusRecord, void* userData)
    {
        g_ModuleCallback = function;
        g_ModuleStatus = statusRecord;
        g_ModuleUserData = userData;
        return 0;
    }

    int KVR_DoCallBack()
    {
        if (!g_ModuleCallback)
            return 1;
        if (g_ModuleStatus)
            std::memcpy(g_ModuleStatus, g_ModuleStatusPair, sizeof(g_ModuleStatusPair));
        return g_ModuleCallback(g_ModuleStatusPair, g_ModuleUserData);
    }
}
