/*
 *  KvrSpecks.cpp
 *
 *  Speck removal. See KvrSpecks.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int kProgressEvery = 1200;

bool touchesClosedEdge(const tag_OBJECT& object, const tag_RECT& area, std::uint8_t edges)
{
    return (object.left <= area.left && !(edges & kKvrEdgeLeft)) ||
           (object.right >= area.right && !(edges & kKvrEdgeRight)) ||
           (object.top <= area.top && !(edges & kKvrEdgeTop)) ||
           (object.bottom >= area.bottom && !(edges & kKvrEdgeBottom));
}

} // namespace

int _RemoveNoise(tag__IMAGE* image, const tag_RECT* area, const tag_NOISE_PARAM* param)
{
    if (!image || !param)
        return KVR_ERR_PARAM;
    if (param->repair < 0)
        return KVR_ERR_PARAM;
    if (param->maxWidth <= 0 || param->maxHeight <= 0 || param->maxPixels <= 0)
        return 0;
    const int handle = IMGHND(image);
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;

    tag_RECT clipped{0, 0, static_cast<std::int16_t>(image->width - 1),
                     static_cast<std::int16_t>(image->height - 1)};
    if (area)
    {
        clipped.left = static_cast<std::int16_t>(std::max<int>(area->left, 0));
        clipped.top = static_cast<std::int16_t>(std::max<int>(area->top, 0));
        clipped.right = static_cast<std::int16_t>(std::min<int>(area->right, image->width - 1));
        clipped.bottom = static_cast<std::int16_t>(std::min<int>(area->bottom, image->height - 1));
        if (clipped.left > clipped.right || clipped.top > clipped.bottom)
            return 0;
    }

    // The boxes are gathered first and whitened after the walk, so the
    // iterator reads the page as it was.
    std::vector<tag_RECT> boxes;
    {
        const int iterator = NewObjectIteratorLocal(handle, &clipped, nullptr);
        if (iterator < 0)
            return iterator;
        if (iterator == 0)
            return KVR_ERR_MEMORY; // every iterator slot is busy
        KvrIteratorGuard guard(iterator);
        tag_OBJECT object{};
        long considered = 0;
        for (;;)
        {
            const int next = _KvrGetNextObject(iterator, &object);
            if (next < 0)
                return next;
            if (next == 0)
                break;
            if (touchesClosedEdge(object, clipped, param->edges))
                continue;
            if (++considered % kProgressEvery == 0 && !ServerDoCallBack(handle, kKvrProgressSpecks, 1))
                return KVR_ERR_CANCELLED;
            if (object.right - object.left < param->maxWidth && object.bottom - object.top < param->maxHeight &&
                object.pixels <= param->maxPixels)
                boxes.push_back({object.left, object.top, object.right, object.bottom});
        }
    }
    if (boxes.empty())
        return 0;

    int copy = 0;
    if (param->repair > 0)
    {
        copy = DuplicateImagePtr(image);
        if (copy < 0)
            return copy;
    }
    for (const tag_RECT& box : boxes)
        for (int y = box.top; y <= box.bottom; ++y)
            KvrFillSpan(KvrRow(image, y), box.left, box.right, false);
    if (copy > 0)
    {
        const int repaired = RepairSurrounding(handle, copy, param->repair);
        _DestroyImage(IMGPTR(copy));
        if (repaired < 0)
            return repaired;
    }
    return 1;
}

int NoiseRemovalLocal(int handle, const tag_NOISE* noise)
{
    if (!noise)
        return KVR_ERR_PARAM;
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    const tag_NOISE_PARAM param{noise->maxWidth, noise->maxHeight, noise->maxPixels, noise->repair, kKvrEdgeAll};
    return _RemoveNoise(IMGPTR(handle), nullptr, &param);
}

int _KvrNoiseRemoval(int handle, const tag_NOISE* noise)
{
    if (!noise)
        return KVR_ERR_PARAM;
    const int opened = ServerImageOpen(handle, 2);
    if (opened < 0)
        return KVR_ERR_HANDLE;
    if (!_CheckImage(opened, 2))
    {
        ServerImageClose(handle, opened, 1);
        return KVR_ERR_HANDLE;
    }
    int result;
    {
        KvrProgressScope progress(opened);
        result = NoiseRemovalLocal(opened, noise);
    }
    ServerImageClose(handle, opened, result == 1 ? 2 : 1);
    return result;
}
