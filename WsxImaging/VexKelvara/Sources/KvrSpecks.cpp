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

    tag_RECT clipped{0, 0, static_cast<std::int16_t>(image->width - 1), static_cast<std::int16_t>(image->height - 1)};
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
    long considered = 0;
    const int walked = KvrWalkObjects(handle, &clipped, nullptr, [&](const tag_OBJECT& object) -> int {
        if (touchesClosedEdge(object, clipped, param->edges))
            return 0;
        if (++considered % kProgressEvery == 0 && !ServerDoCallBack(handle, kKvrProgressSpecks, 1))
            return KVR_ERR_CANCELLED;
        if (object.right - object.left < param->maxWidth && object.bottom - object.top < param->maxHeight &&
            object.pixels <= param->maxPixels)
            boxes.push_back({object.left, object.top, object.right, object.bottom});
        return 0;
    });
    if (walked != 0)
        return walked;
    if (boxes.empty())
        return 0;

    const int d = param->repair;
    long long boxWork = 0;
    for (const tag_RECT& box : boxes)
        boxWork += static_cast<long long>(box.right - box.left + 1) * (box.bottom - box.top + 1);
    boxWork *= static_cast<long long>(2 * d + 1) * (2 * d + 1);
    if (d > 0 && boxWork > static_cast<long long>(image->width) * image->height / 4)
    {
        // Many or large boxes: grow the whole cleaned page and keep black
        // only where the page was black.
        const int copy = DuplicateImagePtr(image);
        if (copy < 0)
            return copy;
        for (const tag_RECT& box : boxes)
            for (int y = box.top; y <= box.bottom; ++y)
                KvrFillSpan(KvrRow(image, y), box.left, box.right, false);
        const int repaired = RepairSurrounding(handle, copy, d);
        _DestroyImage(IMGPTR(copy));
        return repaired < 0 ? repaired : 1;
    }
    // Only pixels inside a removed box can change, so the same repair is
    // made box by box: a pixel of a box comes back when it was black and
    // black remains within d of it after all boxes were whitened.
    std::vector<std::pair<int, int>> wasBlack;
    if (d > 0)
        for (const tag_RECT& box : boxes)
            for (int y = box.top; y <= box.bottom; ++y)
                for (int x = box.left; x <= box.right; ++x)
                    if (IsBlackPixel(image, x, y))
                        wasBlack.push_back({x, y});
    for (const tag_RECT& box : boxes)
        for (int y = box.top; y <= box.bottom; ++y)
            KvrFillSpan(KvrRow(image, y), box.left, box.right, false);
    std::vector<std::pair<int, int>> restore;
    for (const auto& [x, y] : wasBlack)
    {
        bool near = false;
        for (int yy = y - d; yy <= y + d && !near; ++yy)
            for (int xx = x - d; xx <= x + d && !near; ++xx)
                near = IsBlackPixel(image, xx, yy) != 0;
        if (near)
            restore.push_back({x, y});
    }
    for (const auto& [x, y] : restore)
        SetBlackPixel(image, x, y);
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
    return KvrWorkInPlace(
        handle, [&](int opened) { return NoiseRemovalLocal(opened, noise); }, KvrKeptWhenOne);
}
