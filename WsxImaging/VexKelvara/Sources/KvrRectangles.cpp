/*
 *  KvrRectangles.cpp
 *
 *  Rectangle helpers: emptiness, union and intersection, clamping, black
 *  pixel counts and projections, the first and last black rows and columns,
 *  and the searches that move a rectangle's sides onto the content. Every
 *  rectangle is clamped to its image before a pixel is read. See
 *  KvrBitUtils.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"

#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include <algorithm>
#include <cstring>

int _IsRectEmpty(const tag_RECT* rect)
{
    return !rect || rect->left >= rect->right || rect->top >= rect->bottom;
}

void _InflateRect(tag_RECT* rect, int dx, int dy)
{
    if (!rect)
        return;
    rect->left = static_cast<std::int16_t>(rect->left - dx);
    rect->right = static_cast<std::int16_t>(rect->right + dx);
    rect->top = static_cast<std::int16_t>(rect->top - dy);
    rect->bottom = static_cast<std::int16_t>(rect->bottom + dy);
}

void _SetRectEmpty(tag_RECT* rect)
{
    if (rect)
        *rect = tag_RECT{0, 0, 0, 0};
}

int _UnionRect(tag_RECT* out, const tag_RECT* a, const tag_RECT* b)
{
    const bool aEmpty = _IsRectEmpty(a), bEmpty = _IsRectEmpty(b);
    if (aEmpty && bEmpty)
        *out = tag_RECT{0, 0, 0, 0};
    else if (aEmpty)
        *out = *b;
    else if (bEmpty)
        *out = *a;
    else
        *out = tag_RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                        std::max(a->bottom, b->bottom)};
    return !_IsRectEmpty(out);
}

int IsPointInRect(const tag_RECT* rect, int x, int y)
{
    return x >= rect->left && x <= rect->right && y >= rect->top && y <= rect->bottom;
}

void CorrectRectPtr(const tag__IMAGE* image, tag_RECT* rect)
{
    rect->left = static_cast<std::int16_t>(std::clamp<int>(rect->left, 0, image->width - 1));
    rect->right = static_cast<std::int16_t>(std::clamp<int>(rect->right, 0, image->width - 1));
    rect->top = static_cast<std::int16_t>(std::clamp<int>(rect->top, 0, image->height - 1));
    rect->bottom = static_cast<std::int16_t>(std::clamp<int>(rect->bottom, 0, image->height - 1));
}

std::int64_t GetRectWeightPtr(const tag__IMAGE* image, tag_RECT* rect)
{
    CorrectRectPtr(image, rect);
    if (rect->left > rect->right || rect->top > rect->bottom)
        return 0;
    const long end = rect->right + 1;
    std::int64_t black = 0;
    for (int y = rect->top; y <= rect->bottom; ++y)
    {
        const std::uint8_t* row = KvrRow(image, y);
        for (long b = rect->left >> 3; b <= rect->right >> 3; ++b)
            black += kvrZerosPerByte[row[b] | static_cast<std::uint8_t>(~KvrSpanMask(b, rect->left, end))];
    }
    return black;
}

std::int64_t GetRectWeight(int handle, tag_RECT* rect)
{
    if (!rect || !_CheckImage(handle, 1))
        return 0;
    return GetRectWeightPtr(IMGPTR(handle), rect);
}

int NormalizeRect(int handle, tag_RECT* rect, int flag)
{
    if (!rect || !_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    const tag__IMAGE* image = IMGPTR(handle);
    tag_RECT area = *rect;
    const bool inside = area.right >= 0 && area.bottom >= 0 && area.left < image->width && area.top < image->height &&
                        area.left <= area.right && area.top <= area.bottom;
    CorrectRectPtr(image, &area);
    if (!inside)
        area = tag_RECT{0, 0, -1, -1}; // nothing of it lies in the image
    int left = image->width, right = -1, top = -1, bottom = -1;
    for (int y = area.top; y <= area.bottom; ++y)
        for (int x = area.left; x <= area.right; ++x)
            if (IsBlackPixel(image, x, y))
            {
                left = std::min(left, x);
                right = std::max(right, x);
                if (top < 0)
                    top = y;
                bottom = y;
            }
    if (right < 0)
    {
        if (flag)
            *rect = tag_RECT{-1, -1, -1, -1};
        return 0;
    }
    *rect = tag_RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), static_cast<std::int16_t>(right),
                     static_cast<std::int16_t>(bottom)};
    return 1;
}

int IsRectNotIntersect(const tag_RECT* a, const tag_RECT* b, int tolerance)
{
    const bool overlap = b->left < a->right - tolerance && a->left + tolerance < b->right &&
                         b->top < a->bottom - tolerance && a->top + tolerance < b->bottom;
    return overlap ? 0 : 1;
}

namespace
{
/* The rectangle clamped to the image; false when nothing of it is inside. */
bool clampedRect(const tag__IMAGE* image, const tag_RECT* rect, tag_RECT* out)
{
    if (!rect || rect->right < 0 || rect->bottom < 0 || rect->left >= image->width || rect->top >= image->height ||
        rect->left > rect->right || rect->top > rect->bottom)
        return false;
    *out = *rect;
    CorrectRectPtr(image, out);
    return true;
}

const tag__IMAGE* readableImage(int handle)
{
    return _CheckImage(handle, 1) ? IMGPTR(handle) : nullptr;
}

/* Black pixels of column x in rows [top, bottom], or of row y in columns
 * [left, right]. */
std::int64_t columnWeight(const tag__IMAGE* image, int x, int top, int bottom)
{
    std::int64_t black = 0;
    for (int y = top; y <= bottom; ++y)
        black += IsBlackPixel(image, x, y);
    return black;
}

std::int64_t rowWeight(const tag__IMAGE* image, int y, int left, int right)
{
    tag_RECT strip{static_cast<std::int16_t>(left), static_cast<std::int16_t>(y), static_cast<std::int16_t>(right),
                   static_cast<std::int16_t>(y)};
    return left <= right ? GetRectWeightPtr(image, &strip) : 0;
}

/* Moves the four sides outward until `stops` holds for a side's strip, the
 * image edge or the limit. */
template <typename Stops>
int moveSidesOut(int handle, tag_RECT* rect, const tag_RECT* limit, Stops stops)
{
    const tag__IMAGE* image = readableImage(handle);
    if (!image || !rect)
        return KVR_ERR_HANDLE;
    tag_RECT area{};
    if (!clampedRect(image, rect, &area))
        return KVR_ERR_PARAM;
    tag_RECT bound{0, 0, static_cast<std::int16_t>(image->width - 1), static_cast<std::int16_t>(image->height - 1)};
    if (limit)
        bound = tag_RECT{std::max(bound.left, limit->left), std::max(bound.top, limit->top),
                         std::min(bound.right, limit->right), std::min(bound.bottom, limit->bottom)};
    int left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    bool leftDone = false, topDone = false, rightDone = false, bottomDone = false;
    while (!(leftDone && topDone && rightDone && bottomDone))
    {
        if (!leftDone && (stops(columnWeight(image, left, top, bottom)) || left <= bound.left))
            leftDone = true;
        if (!rightDone && (stops(columnWeight(image, right, top, bottom)) || right >= bound.right))
            rightDone = true;
        if (!topDone && (stops(rowWeight(image, top, left, right)) || top <= bound.top))
            topDone = true;
        if (!bottomDone && (stops(rowWeight(image, bottom, left, right)) || bottom >= bound.bottom))
            bottomDone = true;
        left -= !leftDone;
        right += !rightDone;
        top -= !topDone;
        bottom += !bottomDone;
    }
    *rect = tag_RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), static_cast<std::int16_t>(right),
                     static_cast<std::int16_t>(bottom)};
    return 1;
}
} // namespace

std::uint8_t* ProjectRectPixelsPtr(const tag__IMAGE* image, const tag_RECT* rect)
{
    auto* projection = static_cast<std::uint8_t*>(KvrMalloc(image->rowBytes));
    if (!projection)
        return nullptr;
    std::memset(projection, 0xFF, image->rowBytes);
    tag_RECT area{};
    if (!clampedRect(image, rect, &area))
        return projection;
    for (int y = area.top; y <= area.bottom; ++y)
    {
        const std::uint8_t* row = KvrRow(image, y);
        for (int b = 0; b < image->rowBytes; ++b)
            projection[b] &= row[b];
    }
    return projection;
}

std::uint8_t* ProjectRectPixels(int handle, const tag_RECT* rect)
{
    const tag__IMAGE* image = readableImage(handle);
    return image ? ProjectRectPixelsPtr(image, rect) : nullptr;
}

namespace
{
/* First (or last) black column of the projection within [left, right]. */
int projectedEdge(const tag__IMAGE* image, const tag_RECT* rect, bool fromLeft)
{
    tag_RECT area{};
    if (!clampedRect(image, rect, &area))
        return -1;
    std::uint8_t* projection = ProjectRectPixelsPtr(image, &area);
    if (!projection)
        return -1;
    int found = -1;
    for (int i = 0; i <= area.right - area.left && found < 0; ++i)
    {
        const int x = fromLeft ? area.left + i : area.right - i;
        if (!(projection[x >> 3] & (0x80 >> (x & 7))))
            found = x;
    }
    KvrFree(projection);
    return found;
}
} // namespace

int GetProjectedRectWeightPtr(const tag__IMAGE* image, const tag_RECT* rect)
{
    tag_RECT area{};
    if (!clampedRect(image, rect, &area))
        return 0;
    std::uint8_t* projection = ProjectRectPixelsPtr(image, &area);
    if (!projection)
        return 0;
    const long end = area.right + 1;
    int black = 0;
    for (long b = area.left >> 3; b <= area.right >> 3; ++b)
        black += kvrZerosPerByte[projection[b] | static_cast<std::uint8_t>(~KvrSpanMask(b, area.left, end))];
    KvrFree(projection);
    return black;
}

int GetProjectedRectWeight(int handle, const tag_RECT* rect)
{
    const tag__IMAGE* image = readableImage(handle);
    return image ? GetProjectedRectWeightPtr(image, rect) : 0;
}

int GetRectLeftPixel(int handle, const tag_RECT* rect)
{
    const tag__IMAGE* image = readableImage(handle);
    return image ? projectedEdge(image, rect, true) : -1;
}

int GetRectRightPixel(int handle, const tag_RECT* rect)
{
    const tag__IMAGE* image = readableImage(handle);
    return image ? projectedEdge(image, rect, false) : -1;
}

int GetRectTopPixel(int handle, const tag_RECT* rect)
{
    const tag__IMAGE* image = readableImage(handle);
    tag_RECT area{};
    if (!image || !clampedRect(image, rect, &area))
        return -1;
    for (int y = area.top; y <= area.bottom; ++y)
        if (rowWeight(image, y, area.left, area.right) > 0)
            return y;
    return -1;
}

int GetRectBottomPixel(int handle, const tag_RECT* rect)
{
    const tag__IMAGE* image = readableImage(handle);
    tag_RECT area{};
    if (!image || !clampedRect(image, rect, &area))
        return -1;
    for (int y = area.bottom; y >= area.top; --y)
        if (rowWeight(image, y, area.left, area.right) > 0)
            return y;
    return -1;
}

int NormalizeRectIn(int handle, tag_RECT* rect, const tag_RECT* limit, int flag, int percent)
{
    const tag__IMAGE* image = readableImage(handle);
    if (!image || !rect)
        return KVR_ERR_HANDLE;
    tag_RECT area{};
    bool success[4] = {false, false, false, false}, done[4] = {false, false, false, false};
    if (clampedRect(image, rect, &area))
    {
        const std::int64_t columnLimit = static_cast<std::int64_t>(percent) * (area.right - area.left + 1) / 100;
        const std::int64_t rowLimit = static_cast<std::int64_t>(percent) * (area.bottom - area.top + 1) / 100;
        int left = area.left, top = area.top, right = area.right, bottom = area.bottom;
        while (!(done[0] && done[1] && done[2] && done[3]))
        {
            if (left > right || top > bottom)
                break; // the sides crossed: those still moving fail
            if (!done[0] && columnWeight(image, left, top, bottom) <= columnLimit)
                done[0] = success[0] = true;
            if (!done[2] && columnWeight(image, right, top, bottom) <= columnLimit)
                done[2] = success[2] = true;
            if (!done[1] && rowWeight(image, top, left, right) <= rowLimit)
                done[1] = success[1] = true;
            if (!done[3] && rowWeight(image, bottom, left, right) <= rowLimit)
                done[3] = success[3] = true;
            left += !done[0];
            top += !done[1];
            right -= !done[2];
            bottom -= !done[3];
            if (limit)
            {
                if (!done[0] && left >= limit->left)
                    left = limit->left, done[0] = success[0] = true;
                if (!done[1] && top >= limit->top)
                    top = limit->top, done[1] = success[1] = true;
                if (!done[2] && right <= limit->right)
                    right = limit->right, done[2] = success[2] = true;
                if (!done[3] && bottom <= limit->bottom)
                    bottom = limit->bottom, done[3] = success[3] = true;
            }
        }
        area = tag_RECT{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                        static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom)};
    }
    if (success[0] && success[1] && success[2] && success[3])
    {
        *rect = area;
        return 1;
    }
    if (flag)
        *rect = tag_RECT{-1, -1, -1, -1};
    return 0;
}

int NormalizeRectOut(int handle, tag_RECT* rect, const tag_RECT* limit)
{
    return moveSidesOut(handle, rect, limit, [](std::int64_t black) { return black > 0; });
}

int NormalizeRectOutWhite(int handle, tag_RECT* rect, const tag_RECT* limit)
{
    return moveSidesOut(handle, rect, limit, [](std::int64_t black) { return black == 0; });
}
