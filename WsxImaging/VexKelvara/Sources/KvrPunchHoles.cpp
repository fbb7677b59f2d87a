/*
 *  KvrPunchHoles.cpp
 *
 *  Punch-hole removal: round black dots of a given size in bands along the
 *  page edges. See KvrBorders.h.
 *
 *  Every band and strip is clipped to the image; the disc test counts every
 *  column of the box.
 */
#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

long AnalyzeRoundRect(const tag__IMAGE* image, const tag_RECT* box, int centreX, int centreY, long r2)
{
    long white = 0;
    for (int y = std::max<int>(box->top, 0); y <= std::min<int>(box->bottom, image->height - 1); ++y)
        for (int x = std::max<int>(box->left, 0); x <= std::min<int>(box->right, image->width - 1); ++x)
        {
            const long dx = x - centreX, dy = y - centreY;
            if (dx * dx + dy * dy < r2 && !IsBlackPixel(image, x, y))
                ++white;
        }
    return white;
}

int CheckCorner(int handle, const tag_RECT* corner, int tolerance, std::int64_t pixels, std::int64_t* area)
{
    tag_RECT r = *corner;
    const std::int64_t k = GetRectWeight(handle, &r);
    if (k <= 0)
        return 1;
    if (std::llabs(100 * (pixels - k) - *area) > *area / tolerance)
        return 0;
    *area -= 100 * k;
    return 1;
}

int RemovePunchRect(int handle, const tag_RECT* band, const tag_HOLES_PARAM* param, tag_RECTSET* removed)
{
    tag__IMAGE* image = IMGPTR(handle);
    const int T = std::max(param->tolerance, 1);
    std::vector<tag_RECT> holes;
    const int walked = KvrWalkObjects(handle, band, nullptr, [&](const tag_OBJECT& o) -> int {
        const int l = o.left, t = o.top, r = o.right, b = o.bottom;
        const int w = r - l + 1, h = b - t + 1;
        if (!(r - l < param->maxSize && w >= param->minSize))
            return 0;
        if (o.seedLength < w - 3 || std::abs(w - h) > w / T)
            return 0;
        const std::int64_t R = (w + h) / 4;
        std::int64_t A = 314 * R * R;
        if (std::llabs(100 * o.pixels - A) > A / T)
            return 0;
        const tag_RECT corners[4] = {{static_cast<std::int16_t>(l), static_cast<std::int16_t>(t),
                                      static_cast<std::int16_t>(l + w / 5), static_cast<std::int16_t>(t + h / 5)},
                                     {static_cast<std::int16_t>(r - w / 5), static_cast<std::int16_t>(t),
                                      static_cast<std::int16_t>(r), static_cast<std::int16_t>(t + h / 5)},
                                     {static_cast<std::int16_t>(l), static_cast<std::int16_t>(b - h / 5),
                                      static_cast<std::int16_t>(l + w / 5), static_cast<std::int16_t>(b)},
                                     {static_cast<std::int16_t>(r - w / 5), static_cast<std::int16_t>(b - h / 5),
                                      static_cast<std::int16_t>(r), static_cast<std::int16_t>(b)}};
        bool cornersPass = true;
        for (const tag_RECT& corner : corners)
            if (!CheckCorner(handle, &corner, T, o.pixels, &A))
            {
                cornersPass = false;
                break;
            }
        if (!cornersPass)
            return 0;
        if (param->isolated)
        {
            tag_RECT leftStrip{static_cast<std::int16_t>(std::max(0, l - w / 4)), static_cast<std::int16_t>(t),
                               static_cast<std::int16_t>(l - 1), static_cast<std::int16_t>(b)};
            tag_RECT rightStrip{static_cast<std::int16_t>(r + 1), static_cast<std::int16_t>(t),
                                static_cast<std::int16_t>(std::min(r + w / 4, image->width - 1)),
                                static_cast<std::int16_t>(b)};
            if ((l > 0 && GetRectWeight(handle, &leftStrip) > 0) ||
                (r + 1 < image->width && GetRectWeight(handle, &rightStrip) > 0))
                return 0;
        }
        const tag_RECT box{o.left, o.top, o.right, o.bottom};
        const long white = AnalyzeRoundRect(image, &box, l + w / 2, t + h / 2, static_cast<long>(R * R));
        if (static_cast<std::int64_t>(white) * 10000 <= 6 * A)
            holes.push_back(box);
        return 0;
    });
    if (walked != 0)
        return walked;
    for (const tag_RECT& hole : holes)
    {
        if (removed && KvrRectSetAppend(removed, hole) < 0)
            return KVR_ERR_MEMORY;
        for (int y = hole.top; y <= hole.bottom; ++y)
            KvrFillSpan(KvrRow(image, y), hole.left, hole.right, false);
    }
    return holes.empty() ? 0 : 1;
}

int PunchHoleRemovalLocal(int handle, const tag_HOLES_PARAM* param, tag_RECTSET* removed)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    const tag__IMAGE* image = IMGPTR(handle);
    const int W = image->width, H = image->height;
    auto depth = [](double fraction, int extent) { return static_cast<int>(fraction * extent); };
    struct Band
    {
        double fraction;
        tag_RECT rect;
    };
    const Band bands[4] = {
        {param->top, {0, 0, static_cast<std::int16_t>(W - 1), static_cast<std::int16_t>(depth(param->top, H) - 1)}},
        {param->left, {0, 0, static_cast<std::int16_t>(depth(param->left, W) - 1), static_cast<std::int16_t>(H - 1)}},
        {param->bottom,
         {0, static_cast<std::int16_t>(H - depth(param->bottom, H)), static_cast<std::int16_t>(W - 1),
          static_cast<std::int16_t>(H - 1)}},
        {param->right,
         {static_cast<std::int16_t>(W - depth(param->right, W)), 0, static_cast<std::int16_t>(W - 1),
          static_cast<std::int16_t>(H - 1)}}};
    int result = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (bands[i].fraction == 0.0)
            continue;
        if (!ServerDoCallBack(handle, kKvrProgressPunchHoles, i + 1))
            return KVR_ERR_CANCELLED;
        if (bands[i].rect.right < bands[i].rect.left || bands[i].rect.bottom < bands[i].rect.top)
            continue;
        const int found = RemovePunchRect(handle, &bands[i].rect, param, removed);
        if (found < 0)
            return found;
        result |= found;
    }
    return result;
}

int _KvrPunchHolesRemovalEx(int handle, const tag_EDGES* edges, const tag_HOLES* holes, tag_RECTSET** removed)
{
    if (removed)
        *removed = nullptr;
    const tag_EDGES bands = edges ? *edges : tag_EDGES{1.0 / 6, 1.0 / 6, 1.0 / 8, 1.0 / 8};
    for (double fraction : {bands.left, bands.right, bands.top, bands.bottom})
        if (!(fraction >= 0.0 && fraction <= 0.5)) // NaN fails too
            return KVR_ERR_PARAM;
    const int opened = KvrOpenForWriting(handle);
    if (opened < 0)
        return opened;
    const int xDpi = IMGPTR(opened)->xDpi;
    tag_HOLES_PARAM param{};
    param.maxSize = holes ? holes->maxSize : xDpi * 90 / 254;
    param.minSize = holes ? holes->minSize : xDpi * 40 / 254;
    param.tolerance = 10;
    param.isolated = 0;
    param.left = bands.left;
    param.right = bands.right;
    param.top = bands.top;
    param.bottom = bands.bottom;
    if (param.maxSize < 0 || param.minSize < 0 || param.maxSize > kKvrMaxSide)
    {
        ServerImageClose(handle, opened, 1);
        return KVR_ERR_PARAM;
    }
    tag_RECTSET* set = nullptr;
    if (removed && KvrAllocRectSet(&set) < 0)
    {
        ServerImageClose(handle, opened, 1);
        return KVR_ERR_MEMORY;
    }
    int result;
    {
        KvrProgressScope scope(opened);
        result = PunchHoleRemovalLocal(opened, &param, set);
    }
    ServerImageClose(handle, opened, result == 1 ? 2 : 1);
    if (removed && result >= 0)
        *removed = set;
    else
        KvrFreeRectSet(set);
    return result;
}

int _KvrPunchHolesRemoval(int handle, const tag_EDGES* edges)
{
    return _KvrPunchHolesRemovalEx(handle, edges, nullptr, nullptr);
}
