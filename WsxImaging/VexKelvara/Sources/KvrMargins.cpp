/*
 *  KvrMargins.cpp
 *
 *  Margins: measurement and rebuilding (see KvrMargins.h).
 */
#include "WsxImaging/VexKelvara/Sources/KvrMargins.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <cstring>

namespace
{
/* Position of the first black pixel of a byte from the most significant
 * end, 8 for none (0 is black). */
int firstBlackFromLeft(std::uint8_t value)
{
    for (int bit = 0; bit < 8; ++bit)
        if (!(value & (0x80 >> bit)))
            return bit;
    return 8;
}

int firstBlackFromRight(std::uint8_t value)
{
    for (int bit = 0; bit < 8; ++bit)
        if (!(value & (1 << bit)))
            return bit;
    return 8;
}

bool rowHasBlack(const tag__IMAGE* image, int y)
{
    const std::uint8_t* row = KvrRow(image, y);
    for (int b = 0; b < image->rowBytes; ++b)
        if (row[b] != 0xFF)
            return true;
    return false;
}

/* New size and placement along one axis of `extent` pixels. */
struct Axis
{
    int newExtent;
    int sourceFirst;
    int sourceLast;
    int destination;
};

int placeAxis(int extent, int measuredNear, int measuredFar, int requestedNear, int requestedFar, Axis& out)
{
    if (measuredNear < 0 || measuredFar < 0 || measuredNear > extent || measuredFar > extent)
        return KVR_ERR_PARAM;
    long near = measuredNear, far = measuredFar;
    if (requestedNear < 0 && requestedNear != kKvrKeepSide)
    {
        near -= requestedNear;
        requestedNear = 0;
    }
    if (requestedFar < 0 && requestedFar != kKvrKeepSide)
    {
        far -= requestedFar;
        requestedFar = 0;
    }
    const bool keepNear = requestedNear == kKvrKeepSide, keepFar = requestedFar == kKvrKeepSide;
    const long newExtent = (keepNear || keepFar) ? extent : extent - near - far + requestedNear + requestedFar;
    if (newExtent <= 0 || newExtent > kKvrMaxSide)
        return KVR_ERR_PARAM;
    long first = (keepNear && keepFar) ? 0 : near;
    long last = extent - far - 1;
    if (last == first)
        last = std::min<long>(extent - far, extent - 1);
    if (first > last || first >= extent)
        return KVR_ERR_PARAM; // the cuts leave no content
    long destination = requestedNear;
    if (keepNear && !keepFar)
        destination = near + far - requestedFar;
    else if (keepNear && keepFar)
        destination = 0;
    out = Axis{static_cast<int>(newExtent), static_cast<int>(first), static_cast<int>(last),
               static_cast<int>(destination)};
    return 0;
}

/* Copies source rows and columns [first, last] to the destination at the
 * axis' position, clipped to the destination. */
void copyContent(tag__IMAGE* dest, const tag__IMAGE* source, const Axis& x, const Axis& y)
{
    int sx = x.sourceFirst, sy = y.sourceFirst, dx = x.destination, dy = y.destination;
    int width = x.sourceLast - x.sourceFirst + 1, rows = y.sourceLast - y.sourceFirst + 1;
    KvrClipToImage(source, sx, sy, dx, dy, width, rows);
    KvrClipToImage(dest, dx, dy, sx, sy, width, rows);
    if (width <= 0 || rows <= 0)
        return;
    ServerCopyRectangle(dest->bits, dest->rowBytes, dx, dy, source->bits, source->rowBytes, sx, sy, width, rows);
}
} // namespace

int GetMarginLocal(const tag__IMAGE* image, tag_MARGINS* out, void*)
{
    const int w = image->width, h = image->height;
    const int usedBytes = (w + 7) / 8;
    tag_MARGINS m{static_cast<std::int16_t>(w), static_cast<std::int16_t>(h), static_cast<std::int16_t>(w),
                  static_cast<std::int16_t>(h)};
    int top = 0;
    while (top < h && !rowHasBlack(image, top))
        ++top;
    if (top < h)
    {
        int bottom = h - 1;
        while (bottom > top && !rowHasBlack(image, bottom))
            --bottom;
        m.top = static_cast<std::int16_t>(top);
        m.bottom = static_cast<std::int16_t>(h - 1 - bottom);
        // The padding right of the width is white, so whole bytes can be read.
        for (int c = 0; c < usedBytes; ++c)
        {
            int best = 8;
            for (int y = top; y <= bottom && best > 0; ++y)
                best = std::min(best, firstBlackFromLeft(KvrRow(image, y)[c]));
            if (best < 8)
            {
                m.left = static_cast<std::int16_t>(8 * c + best);
                break;
            }
        }
        for (int k = 0; k < usedBytes; ++k)
        {
            const int c = usedBytes - 1 - k;
            int best = 8;
            for (int y = top; y <= bottom && best > 0; ++y)
                best = std::min(best, firstBlackFromRight(KvrRow(image, y)[c]));
            if (best < 8)
            {
                m.right = static_cast<std::int16_t>(8 * k + best - (8 * usedBytes - w));
                break;
            }
        }
    }
    *out = m;
    return (m.top + m.bottom <= h && m.left + m.right <= w) ? 1 : 0;
}

int _KvrGetMargins(int handle, tag_MARGINS* out, void* reserved)
{
    if (!out)
        return KVR_ERR_PARAM;
    const int opened = KvrOpenForReading(handle);
    if (opened < 0)
        return opened;
    tag__IMAGE copy = *IMGPTR(opened);
    const int result = GetMarginLocal(&copy, out, reserved);
    ServerImageClose(handle, opened, 1);
    return result;
}

int SetMarginsLocalPtrEx(int sourceHandle, const tag__IMAGE* image, const tag_MARGINS* measured,
                         const tag_MARGINS* requested, tag_RECT* sourceRect)
{
    const tag_MARGINS zero{0, 0, 0, 0};
    const tag_MARGINS& have = measured ? *measured : zero;
    const tag_MARGINS& want = requested ? *requested : zero;
    Axis x{}, y{};
    if (placeAxis(image->width, have.left, have.right, want.left, want.right, x) < 0 ||
        placeAxis(image->height, have.top, have.bottom, want.top, want.bottom, y) < 0)
        return KVR_ERR_PARAM;
    const int dest = _NewImage(x.newExtent, y.newExtent);
    if (dest < 0)
        return dest;
    if (!ServerDoCallBack(sourceHandle, kKvrProgressMargins, 1))
    {
        DeleteImageLocal(dest);
        return KVR_ERR_CANCELLED;
    }
    tag__IMAGE* built = IMGPTR(dest);
    copyContent(built, image, x, y);
    built->xDpi = image->xDpi;
    built->yDpi = image->yDpi;
    built->attribute = image->attribute;
    if (sourceRect)
        *sourceRect = tag_RECT{static_cast<std::int16_t>(x.sourceFirst), static_cast<std::int16_t>(y.sourceFirst),
                               static_cast<std::int16_t>(x.sourceLast), static_cast<std::int16_t>(y.sourceLast)};
    return dest;
}

int SetMarginsLocalPtr(int sourceHandle, const tag__IMAGE* image, const tag_MARGINS* measured,
                       const tag_MARGINS* requested)
{
    return SetMarginsLocalPtrEx(sourceHandle, image, measured, requested, nullptr);
}

int SetMarginsLocal(int handle, const tag_MARGINS* measured, const tag_MARGINS* requested)
{
    if (!_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    return SetMarginsLocalPtr(handle, IMGPTR(handle), measured, requested);
}

int _KvrSetMargins(int handle, const tag_MARGINS* measured, const tag_MARGINS* requested)
{
    const int opened = ServerImageOpen(handle, 1);
    if (opened < 0)
        return KVR_ERR_HANDLE;
    const int result = SetMarginsLocal(opened, measured, requested);
    ServerImageClose(handle, opened, 1);
    return result;
}

int _KvrRegisterImage(int handle, int x, int y)
{
    const int opened = ServerImageOpen(handle, 2);
    if (opened < 0 || !_CheckImage(opened, 2))
    {
        if (opened >= 0)
            ServerImageClose(handle, opened, 2);
        return KVR_ERR_HANDLE;
    }
    tag__IMAGE* image = IMGPTR(opened);
    tag_MARGINS measured{};
    const bool hasContent = GetMarginLocal(image, &measured, nullptr) == 1;
    int result = 0;
    if (hasContent && (measured.left != x || measured.top != y))
    {
        const tag_MARGINS wanted{static_cast<std::int16_t>(std::clamp(x, 0, kKvrMaxSide)),
                                 static_cast<std::int16_t>(std::clamp(y, 0, kKvrMaxSide)), kKvrKeepSide, kKvrKeepSide};
        if (!ServerDoCallBack(handle, kKvrProgressMargins, 2))
            result = KVR_ERR_CANCELLED;
        else
        {
            const int built = SetMarginsLocalPtr(opened, image, &measured, &wanted);
            if (built < 0)
                result = built;
            else
            {
                std::memcpy(image->bits, IMGPTR(built)->bits, KvrBufferSize(image));
                DeleteImageLocal(built);
                result = 1;
            }
        }
    }
    ServerImageClose(handle, opened, 2);
    return result;
}
