/*
 *  KvrAreaOps.cpp
 *
 *  Area operations: a rectangle (or an object) of a source image combined
 *  into a destination with a destination code and changed in the source
 *  with a source code, clipped to both images; new images of an area. See
 *  KvrRuns.h for the codes.
 */
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrEntry.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace
{
struct Area
{
    int left, top, right, bottom;
};

/* The rows of `source` an area operation reads, copied when source and
 * destination are the same image, so overlapping areas come out right. */
class SourceRows
{
public:
    SourceRows(const tag__IMAGE* source, const tag__IMAGE* dest, int firstRow, int rows) : m_Source(source)
    {
        if (source == dest && rows > 0)
        {
            m_Copy.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rows) * source->rowBytes]);
            if (m_Copy)
            {
                std::memcpy(m_Copy.get(), KvrRow(source, firstRow), static_cast<std::size_t>(rows) * source->rowBytes);
                m_FirstRow = firstRow;
            }
        }
    }
    bool failed(const tag__IMAGE* dest) const { return m_Source == dest && !m_Copy; }
    const std::uint8_t* row(int r) const
    {
        return m_Copy ? m_Copy.get() + static_cast<std::size_t>(r - m_FirstRow) * m_Source->rowBytes
                      : KvrRow(m_Source, r);
    }

private:
    const tag__IMAGE* m_Source;
    std::unique_ptr<std::uint8_t[]> m_Copy;
    int m_FirstRow = 0;
};
} // namespace

void KvrClipToImage(const tag__IMAGE* image, int& x, int& y, int& otherX, int& otherY, int& width, int& height)
{
    if (x < 0)
    {
        otherX -= x;
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        otherY -= y;
        height += y;
        y = 0;
    }
    width = std::min(width, image->width - x);
    height = std::min(height, image->height - y);
}

int _TransferRect(tag__IMAGE* dest, int x, int y, int destCode, tag__IMAGE* source, int sourceX, int sourceY, int width,
                  int height, int sourceCode)
{
    // Clip to the source, then to the destination.
    KvrClipToImage(source, sourceX, sourceY, x, y, width, height);
    if (dest)
        KvrClipToImage(dest, x, y, sourceX, sourceY, width, height);
    if (width <= 0 || height <= 0 || sourceX >= source->width || sourceY >= source->height)
        return 1;
    if (dest && destCode)
    {
        const SourceRows rows(source, dest, sourceY, height);
        if (rows.failed(dest))
            return KVR_ERR_MEMORY;
        for (int r = 0; r < height; ++r)
            KvrRowOp(KvrRow(dest, y + r), dest->rowBytes, x, rows.row(sourceY + r), source->rowBytes, sourceX, width,
                     destCode);
    }
    for (int r = 0; r < height; ++r)
        KvrRowSourceOp(KvrRow(source, sourceY + r), sourceX, width, sourceCode);
    return 1;
}

int _CopyRect(tag__IMAGE* dest, int x, int y, tag__IMAGE* source, int sourceX, int sourceY, int width, int height)
{
    return _TransferRect(dest, x, y, kKvrOpCopy, source, sourceX, sourceY, width, height, 0);
}

int _KvrAreaOpPtr(tag__IMAGE* dest, int x, int y, int destCode, tag__IMAGE* source, int minLeft, int minTop,
                  int widthLimit, int heightLimit, int areaType, const void* area, int sourceCode)
{
    if (!dest || (destCode & 0xFF) == 0)
    {
        dest = nullptr; // no destination code: the destination is not touched at all
        destCode = 0;
    }
    Area box{0, 0, source->width - 1, source->height - 1};
    if (areaType == kKvrAreaRect || areaType == kKvrAreaObject)
    {
        if (area)
        {
            const auto* values = static_cast<const std::int16_t*>(area);
            box = Area{values[0], values[1], values[2], values[3]};
        }
    }
    else if (areaType != kKvrAreaImage)
        return KVR_ERR_PARAM;
    const int left = std::max(box.left, minLeft), top = std::max(box.top, minTop);
    if (left < 0 || left > source->width - 1 || top < 0 || top > source->height - 1)
        return KVR_ERR_PARAM;
    int width = std::min(box.right, source->width - 1) - left + 1;
    int height = std::min(box.bottom, source->height - 1) - top + 1;
    if (widthLimit >= 1 && widthLimit < width)
        width = widthLimit;
    if (heightLimit >= 1 && heightLimit < height)
        height = heightLimit;
    int sourceX = left, sourceY = top;
    const int objectX = x, objectY = y;
    if (dest)
        KvrClipToImage(dest, x, y, sourceX, sourceY, width, height);
    if (width <= 0 || height <= 0)
        return KVR_ERR_PARAM;
    if (areaType == kKvrAreaObject)
    {
        if (!area)
            return KVR_ERR_MISSING;
        // The transfer places the box's corner at the position asked for and
        // clips each run itself: the clipped position would shift the object.
        return _TransferObject(dest, objectX, objectY, destCode, source, sourceCode,
                               static_cast<const tag_OBJECT*>(area));
    }
    if (dest && dest != source && sourceX == 0 && sourceY == 0 && x == 0 && y == 0 && sourceCode == 0 &&
        destCode == kKvrOpCopy && width == source->width && height == source->height && width == dest->width &&
        height == dest->height && dest->rowBytes == source->rowBytes)
    {
        std::memcpy(dest->bits, source->bits, static_cast<std::size_t>(height) * source->rowBytes);
        return 0;
    }
    const int result = _TransferRect(dest, x, y, destCode, source, sourceX, sourceY, width, height, sourceCode);
    return result < 0 ? result : 0;
}

int AreaOpLocal(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
                int heightLimit, int areaType, const void* area, int sourceCode)
{
    if (!_CheckImage(source, 2))
        return KVR_ERR_HANDLE;
    tag__IMAGE* destImage = nullptr;
    if (dest != 0)
    {
        if (!_CheckImage(dest, 2))
            return KVR_ERR_HANDLE;
        destImage = IMGPTR(dest);
    }
    else
        destCode = 0;
    return _KvrAreaOpPtr(destImage, x, y, destCode, IMGPTR(source), minLeft, minTop, widthLimit, heightLimit, areaType,
                         area, sourceCode);
}

int _KvrAreaOp(int dest, int x, int y, int destCode, int source, int minLeft, int minTop, int widthLimit,
               int heightLimit, int areaType, const void* area, int sourceCode)
{
    int openedDest = 0;
    if (dest != 0)
    {
        openedDest = ServerImageOpen(dest, 2);
        if (openedDest < 0)
            return KVR_ERR_HANDLE;
    }
    const int openedSource = ServerImageOpen(source, 2);
    if (openedSource < 0)
    {
        if (dest != 0)
            ServerImageClose(dest, openedDest, 1);
        return KVR_ERR_HANDLE;
    }
    const int result = AreaOpLocal(openedDest, x, y, destCode, openedSource, minLeft, minTop, widthLimit, heightLimit,
                                   areaType, area, sourceCode);
    ServerImageClose(source, openedSource, sourceCode ? 2 : 1);
    if (dest != 0)
        ServerImageClose(dest, openedDest, 2);
    return result;
}

int _KvrSetArea(int handle, int areaType, const void* area, int code)
{
    return _KvrAreaOp(0, 0, 0, 0, handle, -1, -1, -1, -1, areaType, area, code);
}

int _KvrPasteArea(int dest, int x, int y, int code, int source, int areaType, const void* area)
{
    return _KvrAreaOp(dest, x, y, code, source, -1, -1, -1, -1, areaType, area, 0);
}

int _KvrNewImageExt(int areaType, const void* area, const tag_MARGINS* margins)
{
    long width = 0, height = 0;
    if (areaType == kKvrAreaRect || areaType == kKvrAreaObject || areaType == kKvrAreaSize)
    {
        if (!area)
            return KVR_ERR_MISSING;
        const auto* values = static_cast<const std::int16_t*>(area);
        if (areaType == kKvrAreaSize)
        {
            width = values[2];
            height = values[3];
        }
        else
        {
            width = static_cast<long>(values[2]) - values[0] + 1;
            height = static_cast<long>(values[3]) - values[1] + 1;
        }
    }
    else if (areaType == kKvrAreaImage)
    {
        if (!area)
            return KVR_ERR_MISSING;
        const int handle = *static_cast<const int*>(area);
        tag__IMAGE record{};
        if (GetImageLocal(handle, &record) < 0)
            return KVR_ERR_HANDLE;
        width = record.width;
        height = record.height;
    }
    else
        return KVR_ERR_PARAM;
    if (margins)
    {
        width += static_cast<long>(margins->left) + margins->right;
        height += static_cast<long>(margins->top) + margins->bottom;
    }
    if (width < 1 || height < 1 || width > kKvrMaxSide || height > kKvrMaxSide)
        return KVR_ERR_PARAM;
    return _NewImage(static_cast<int>(width), static_cast<int>(height));
}

int _KvrExtractArea(int handle, int areaType, const void* area, int border)
{
    if (border < 0 || border > kKvrMaxSide)
        return KVR_ERR_PARAM;
    tag__IMAGE description{};
    if (GetImageLocal(handle, &description) < 0)
        return KVR_ERR_HANDLE;
    const tag_MARGINS margins{static_cast<std::int16_t>(border), static_cast<std::int16_t>(border),
                              static_cast<std::int16_t>(border), static_cast<std::int16_t>(border)};
    const int created = _KvrNewImageExt(areaType, areaType == kKvrAreaImage ? &handle : area, &margins);
    if (created < 0)
        return created;
    if (tag__IMAGE* image = IMGPTR(created)) // the source's description, with the area's size
    {
        image->xDpi = description.xDpi;
        image->yDpi = description.yDpi;
        image->attribute = description.attribute;
        KvrCopyName(image->name, description.name);
    }
    const int result = _KvrAreaOp(created, border, border, kKvrOpCopy, handle, -1, -1, -1, -1, areaType,
                                  areaType == kKvrAreaImage ? nullptr : area, 0);
    if (result < 0)
    {
        _KvrDeleteImage(created);
        return result;
    }
    return created;
}

int RectToImage(int handle, const tag_RECT* rect)
{
    return _KvrExtractArea(handle, kKvrAreaRect, rect, 0);
}

int _DrawRect(int handle, int x, int y, int width, int height, int thickness)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    if (width <= 0 || height <= 0 || thickness <= 0)
        return KVR_ERR_PARAM;
    tag__IMAGE* image = IMGPTR(handle);
    for (int t = 0; t < thickness; ++t)
    {
        _DrawIntervalExt(image, x, x + width - 1, y + t, 1);
        _DrawIntervalExt(image, x, x + width - 1, y + height - 1 - t, 1);
    }
    for (int r = y; r < y + height; ++r)
    {
        _DrawIntervalExt(image, x, x + thickness - 1, r, 1);
        _DrawIntervalExt(image, x + width - thickness, x + width - 1, r, 1);
    }
    return 0;
}

int _DrawRectangle(int handle, const tag_RECT* rect, int thickness)
{
    if (!rect)
        return KVR_ERR_MISSING;
    return _DrawRect(handle, rect->left, rect->top, rect->right - rect->left + 1, rect->bottom - rect->top + 1,
                     thickness);
}
