/*
 *  KvrImageCopies.cpp
 *
 *  Copies between images: the bit-aligned rectangle copy, duplicates, whole
 *  copies, buffer exchange, byte combinations of two images, and image
 *  masks. See KvrImageServer.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"

#include <algorithm>
#include <cstring>
#include <new>

void ServerCopyRectangle(std::uint8_t* dest, int destRowBytes, int x, int y, const std::uint8_t* source,
                         int sourceRowBytes, int sourceX, int sourceY, int width, int rows)
{
    for (int r = 0; r < rows; ++r)
        KvrRowOp(dest + static_cast<std::size_t>(y + r) * destRowBytes, destRowBytes, x,
                 source + static_cast<std::size_t>(sourceY + r) * sourceRowBytes, sourceRowBytes, sourceX, width,
                 kKvrOpCopy);
}

int DuplicateImagePtr(const tag__IMAGE* image)
{
    const int handle = _NewImage(image->width, image->height);
    if (handle < 0)
        return handle;
    tag__IMAGE* copy = IMGPTR(handle);
    copy->attribute = image->attribute;
    copy->xDpi = image->xDpi;
    copy->yDpi = image->yDpi;
    std::memcpy(copy->bits, image->bits, std::min(KvrBufferSize(copy), KvrBufferSize(image)));
    return handle;
}

int DuplicateImageBlank(int handle)
{
    if (!_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    const tag__IMAGE* image = IMGPTR(handle);
    return _NewImage(image->width, image->height);
}

int _KvrDuplicateImage(int handle)
{
    const int opened = KvrOpenForReading(handle);
    if (opened < 0)
        return opened;
    const int result = DuplicateImagePtr(IMGPTR(opened));
    ServerImageClose(handle, opened, 1);
    return result;
}

int _KvrCopyImage(int dest, int source)
{
    const int openedSource = ServerImageOpen(source, 1);
    if (openedSource < 0)
        return KVR_ERR_HANDLE;
    const int openedDest = ServerImageOpen(dest, 2);
    int result = KVR_ERR_HANDLE;
    if (openedDest >= 0 && _CheckImage(openedSource, 1) && _CheckImage(openedDest, 2))
    {
        const tag__IMAGE* from = IMGPTR(openedSource);
        tag__IMAGE* to = IMGPTR(openedDest);
        auto* bits = static_cast<std::uint8_t*>(KvrAllocDuplicate(from->bits, KvrBufferSize(from)));
        if (!bits)
            result = KVR_ERR_MEMORY;
        else
        {
            KvrFree(to->bits);
            to->bits = bits;
            to->width = from->width;
            to->height = from->height;
            to->rowBytes = from->rowBytes;
            to->columnBytes = from->columnBytes;
            to->xDpi = from->xDpi;
            to->yDpi = from->yDpi;
            result = 0;
        }
    }
    if (openedDest >= 0)
        ServerImageClose(dest, openedDest, 1);
    ServerImageClose(source, openedSource, 1);
    return result;
}

void CopyImagePtr(tag__IMAGE* dest, const tag__IMAGE* source)
{
    std::memcpy(dest->bits, source->bits, std::min(KvrBufferSize(dest), KvrBufferSize(source)));
}

void SubstituteImagePtr(tag__IMAGE* dest, tag__IMAGE* source)
{
    // The destination takes the source's pixels and geometry; the source
    // keeps the old buffer and frees it when it is destroyed.
    std::swap(dest->bits, source->bits);
    std::swap(dest->width, source->width);
    std::swap(dest->height, source->height);
    std::swap(dest->rowBytes, source->rowBytes);
    std::swap(dest->columnBytes, source->columnBytes);
}

namespace
{
template <typename Combine>
void combineImages(tag__IMAGE* dest, const tag__IMAGE* source, int x, int y, Combine combine)
{
    const int firstRow = std::max(0, -y);
    const int lastRow = std::min<int>(source->height, dest->height - y);
    const int firstCol = std::max(0, x);
    const int endCol = std::min<int>(dest->width, x + source->width);
    if (firstCol >= endCol)
        return;
    for (int r = firstRow; r < lastRow; ++r)
    {
        std::uint8_t* row = KvrRow(dest, y + r);
        const std::uint8_t* sourceRow = KvrRow(source, r);
        for (long b = firstCol / 8; b <= (endCol - 1) / 8; ++b)
        {
            const std::uint8_t mask = KvrSpanMask(b, firstCol, endCol);
            const std::uint8_t s = KvrFetch8(sourceRow, source->rowBytes, b * 8 - x);
            const std::uint8_t combined = combine(row[b], s);
            row[b] = static_cast<std::uint8_t>((row[b] & ~mask) | (combined & mask));
        }
    }
}
} // namespace

void ImagesXOR(tag__IMAGE* dest, const tag__IMAGE* source, int x, int y)
{
    combineImages(dest, source, x, y, [](std::uint8_t d, std::uint8_t s) { return std::uint8_t(d ^ s); });
}

void ImagesAND(tag__IMAGE* dest, const tag__IMAGE* source, int x, int y)
{
    combineImages(dest, source, x, y, [](std::uint8_t d, std::uint8_t s) { return std::uint8_t(d | s); });
}

void ImagesOR(tag__IMAGE* dest, const tag__IMAGE* source, int x, int y)
{
    combineImages(dest, source, x, y, [](std::uint8_t d, std::uint8_t s) { return std::uint8_t(d & s); });
}

TagImageMask* NewImageMask(const tag__IMAGE* image)
{
    auto* mask = new (std::nothrow) TagImageMask{*image, {}};
    if (!mask)
        return nullptr;
    try
    {
        mask->rows.assign(static_cast<std::size_t>(image->height), nullptr);
    }
    catch (...)
    {
        delete mask;
        return nullptr;
    }
    return mask;
}

void DestroyImageMask(TagImageMask* mask)
{
    delete mask;
}

void MaskImage(tag__IMAGE* image, const TagImageMask* mask)
{
    for (int r = 0; r < image->height; ++r)
    {
        std::uint8_t* row = KvrRow(image, r);
        const std::uint8_t* maskRow = r < static_cast<int>(mask->rows.size()) ? mask->rows[r] : nullptr;
        if (!maskRow)
            std::memset(row, 0xFF, image->rowBytes);
        else
            for (int b = 0; b < image->rowBytes; ++b)
                row[b] |= maskRow[b];
    }
}

void MaskImageCompl(tag__IMAGE* image, const TagImageMask* mask)
{
    for (int r = 0; r < image->height && r < static_cast<int>(mask->rows.size()); ++r)
        if (const std::uint8_t* maskRow = mask->rows[r])
        {
            std::uint8_t* row = KvrRow(image, r);
            for (int b = 0; b < image->rowBytes; ++b)
                row[b] |= static_cast<std::uint8_t>(~maskRow[b]);
        }
}

int MaskLine(std::uint8_t* row, const TagImageMask* mask, int rowIndex, int length)
{
    if (!mask)
        return 1;
    const std::uint8_t* maskRow =
        rowIndex >= 0 && rowIndex < static_cast<int>(mask->rows.size()) ? mask->rows[rowIndex] : nullptr;
    if (!maskRow)
    {
        std::memset(row, 0xFF, static_cast<std::size_t>(length));
        return 0;
    }
    int black = 0;
    for (int b = 0; b < length; ++b)
    {
        row[b] |= maskRow[b];
        black |= row[b] != 0xFF;
    }
    return black;
}
