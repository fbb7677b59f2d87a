/*
 *  KvrFileCommands.cpp
 *
 *  Row and byte transfers between callers and pixel buffers (bounded, and
 *  keeping the padding right of the width white), the file commands, and the
 *  progress callback. See KvrImageServer.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <atomic>
#include <cstring>

namespace
{
std::atomic<KvrProgressFn> g_CallBackFnc{nullptr};
std::atomic<tag_CBSTATUS*> g_CallBackStatus{nullptr};
// The nesting counter belongs to the thread running the operation, so two
// operations on two threads never see each other's entries.
thread_local int t_FuncCnt = 0;
} // namespace

int _KvrReadImage(int handle, int firstRow, int rowCount, std::uint8_t* buffer)
{
    if (!_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    const tag__IMAGE* image = IMGPTR(handle);
    if (!buffer || firstRow < 0 || rowCount < 0 || firstRow + rowCount > image->height)
        return KVR_ERR_PARAM;
    std::memcpy(buffer, KvrRow(image, firstRow), static_cast<std::size_t>(rowCount) * image->rowBytes);
    return 0;
}

int _KvrLoadImage(int handle, int firstRow, int rowCount, const std::uint8_t* buffer)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* image = IMGPTR(handle);
    if (!buffer || firstRow < 0 || rowCount < 0 || firstRow + rowCount > image->height)
        return KVR_ERR_PARAM;
    std::memcpy(KvrRow(image, firstRow), buffer, static_cast<std::size_t>(rowCount) * image->rowBytes);
    WhittenRowsRightMargin(image, firstRow, rowCount);
    return 0;
}

int KvrReadImageBytes(int handle, long position, long length, std::uint8_t* buffer)
{
    if (!_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    const tag__IMAGE* image = IMGPTR(handle);
    const long size = static_cast<long>(image->rowBytes) * image->height;
    if (!buffer || position < 0 || length < 0 || position > size || length > size - position)
        return KVR_ERR_PARAM;
    std::memcpy(buffer, image->bits + position, static_cast<std::size_t>(length));
    return 0;
}

int KvrLoadImageBytes(int handle, long position, long length, const std::uint8_t* buffer)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* image = IMGPTR(handle);
    const long size = static_cast<long>(image->rowBytes) * image->height;
    if (!buffer || position < 0 || length < 0 || position > size || length > size - position)
        return KVR_ERR_PARAM;
    if (length == 0)
        return 0;
    std::memcpy(image->bits + position, buffer, static_cast<std::size_t>(length));
    // The padding right of the width stays white whatever the caller wrote.
    const int firstRow = static_cast<int>(position / image->rowBytes);
    const int lastRow = static_cast<int>((position + length - 1) / image->rowBytes);
    WhittenRowsRightMargin(image, firstRow, lastRow - firstRow + 1);
    return 0;
}

int _KvrFileCommand(int handle, int command, long position, long length, void* buffer, void* data)
{
    if (handle != 0 && !_CheckImage(handle, 3))
        return KVR_ERR_HANDLE;
    const bool needsImage = command != 5 && command >= 1 && command <= 6;
    if (needsImage && handle == 0)
        return KVR_ERR_HANDLE;
    switch (command)
    {
    case 1:
        if (!_CheckImage(handle, 2))
            return KVR_ERR_HANDLE;
        WhittenRightMargin(IMGPTR(handle));
        return 0;
    case 2:
        if (!_CheckImage(handle, 2))
            return KVR_ERR_HANDLE;
        ReverseImageBits(IMGPTR(handle));
        WhittenRightMargin(IMGPTR(handle)); // reversed padding bits would read as black pixels
        return 0;
    case 3:
        return KvrLoadImageBytes(handle, position, length, static_cast<const std::uint8_t*>(buffer));
    case 4:
        return KvrReadImageBytes(handle, position, length, static_cast<std::uint8_t*>(buffer));
    case 5:
        KvrSetProgressCallback(reinterpret_cast<KvrProgressFn>(buffer), static_cast<tag_CBSTATUS*>(data));
        return 0;
    case 6:
        return KvrIntervHist(handle, static_cast<int>(position), static_cast<int>(length),
                             static_cast<std::int64_t*>(buffer));
    default:
        return KVR_ERR_PARAM;
    }
}

void KvrSetProgressCallback(KvrProgressFn function, tag_CBSTATUS* status)
{
    g_CallBackStatus.store(status);
    g_CallBackFnc.store(function);
}

int _KvrDoCallBack(int handle, int code, int step)
{
    if (code == -1)
    {
        if (t_FuncCnt < 0)
            t_FuncCnt = 0;
        if (t_FuncCnt++ > 0)
            return 1;
    }
    else if (code == -2)
    {
        if (t_FuncCnt < 0)
            t_FuncCnt = 1;
        if (t_FuncCnt-- > 1)
            return 1;
    }
    const KvrProgressFn function = g_CallBackFnc.load();
    if (!function)
        return 1;
    tag_CBSTATUS* status = g_CallBackStatus.load();
    if (status)
    {
        status->handle = static_cast<std::int16_t>(handle);
        status->code = static_cast<std::int16_t>(code);
        status->step = static_cast<std::int16_t>(step);
    }
    return function(handle, code, step, status);
}

int ServerDoCallBack(int handle, int code, int step)
{
    return _KvrDoCallBack(handle, code, step);
}
