/*
 *  KvrBitUtils.cpp
 *
 *  Memory, bit spans, whole-image transforms, pixel access and row helpers
 *  of the engine; the rectangle helpers are in KvrRectangles.cpp. See
 *  KvrBitUtils.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrPageMemory.h"

#include "Platform/Imaging/Graphics/KeptPixelMemory.h"
#include "Platform/Imaging/Graphics/PixelMemory.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void* allocate(std::size_t size, bool zeroed)
{
    if (size >= platform::kKeptPixelBlock)
    {
        try
        {
            return platform::allocatePixelMemory(size, zeroed);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }
    return zeroed ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
}
} // namespace

void* KvrMalloc(std::size_t size)
{
    return allocate(size, true);
}

void* KvrMallocForOverwrite(std::size_t size)
{
    return allocate(size, false);
}

void KvrFree(void* pointer)
{
    if (pointer && !platform::releaseKeptPixelMemory(pointer))
        std::free(pointer);
}

void* KvrAllocDuplicate(const void* pointer, std::size_t size)
{
    void* copy = KvrMalloc(size);
    if (copy && pointer && size)
        std::memcpy(copy, pointer, size);
    return copy;
}

void KvrRowOp(std::uint8_t* destRow, long destRowBytes, long destX, const std::uint8_t* sourceRow, long sourceRowBytes,
              long sourceX, long width, int destCode)
{
    if (width <= 0)
        return;
    const long end = destX + width;
    const long firstByte = destX >> 3, lastByte = std::min((end - 1) >> 3, destRowBytes - 1);
    const bool aligned = (destX & 7) == 0 && (sourceX & 7) == 0;
    for (long b = firstByte; b <= lastByte; ++b)
    {
        const std::uint8_t mask = KvrSpanMask(b, destX, end);
        const std::uint8_t s = aligned ? sourceRow[(sourceX >> 3) + (b - firstByte)]
                                       : KvrFetch8(sourceRow, sourceRowBytes, b * 8 + sourceX - destX);
        const std::uint8_t d = destRow[b];
        const std::uint8_t result = destCode == kKvrOpCopy ? s : KvrApplyDestCode(d, s, destCode);
        destRow[b] = static_cast<std::uint8_t>((d & ~mask) | (result & mask));
    }
}

void KvrRowSourceOp(std::uint8_t* row, long x, long width, int sourceCode)
{
    if (width <= 0 || !(sourceCode & (kKvrOpBlack | kKvrOpWhite | kKvrOpInvert)))
        return;
    const long end = x + width;
    for (long b = x >> 3; b <= (end - 1) >> 3; ++b)
    {
        const std::uint8_t mask = KvrSpanMask(b, x, end);
        const std::uint8_t result = KvrApplySourceCode(row[b], sourceCode);
        row[b] = static_cast<std::uint8_t>((row[b] & ~mask) | (result & mask));
    }
}

namespace
{
/* Quarter turn into a new white buffer; `clockwise` chooses the direction. */
int rotateQuarter(tag__IMAGE* image, bool clockwise)
{
    const std::size_t size = KvrBufferSize(image);
    auto* turned = static_cast<std::uint8_t*>(KvrMallocForOverwrite(size));
    if (!turned)
        return KVR_ERR_MEMORY;
    // The turned rows, then white below them to the end of the buffer.
    const std::size_t written = static_cast<std::size_t>(image->width) * image->columnBytes;
    KvrTurnRowsQuarter(image->bits, image->width, image->height, image->rowBytes, turned, image->columnBytes, clockwise,
                       0xFF);
    std::memset(turned + written, 0xFF, size - written);
    KvrFree(image->bits);
    image->bits = turned;
    std::swap(image->width, image->height);
    std::swap(image->rowBytes, image->columnBytes);
    return 1;
}

int forWritableImage(int handle, int (*operation)(tag__IMAGE*))
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    return operation(IMGPTR(handle));
}
} // namespace

int _KvrRotate90Ptr(tag__IMAGE* image)
{
    return rotateQuarter(image, true);
}

int _KvrRotate270Ptr(tag__IMAGE* image)
{
    return rotateQuarter(image, false);
}

int _KvrRotate90(int handle)
{
    return forWritableImage(handle, _KvrRotate90Ptr);
}

int _KvrRotate270(int handle)
{
    return forWritableImage(handle, _KvrRotate270Ptr);
}

int Rotate180Local(int handle)
{
    tag__IMAGE* image = IMGPTR(handle);
    KvrProgressScope progress(handle);
    _KvrFlipVertPtr(image);
    if (!ServerDoCallBack(handle, kKvrProgressRotate180, 1))
    {
        _KvrFlipVertPtr(image); // a cancel leaves the image as it was
        return KVR_ERR_CANCELLED;
    }
    _KvrFlipHorzPtr(image);
    return 1;
}

int _KvrRotate180(int handle)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    return Rotate180Local(handle);
}

int _KvrFlipHorzPtr(tag__IMAGE* image)
{
    const int rowBytes = image->rowBytes;
    for (int top = 0, bottom = image->height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(KvrRow(image, top), KvrRow(image, top) + rowBytes, KvrRow(image, bottom));
    return 1;
}

int _KvrFlipVertPtr(tag__IMAGE* image)
{
    const int width = image->width;
    const int used = (width + 7) / 8;
    const int shift = (8 - width % 8) % 8;
    std::vector<std::uint8_t> mirrored(static_cast<std::size_t>(used) + 1);
    for (int y = 0; y < image->height; ++y)
    {
        std::uint8_t* row = KvrRow(image, y);
        for (int i = 0; i < used; ++i)
            mirrored[i] = kvrReversedByte[row[used - 1 - i]];
        if (shift)
        {
            mirrored[used] = 0xFF; // white enters from the right
            for (int i = 0; i < used; ++i)
                mirrored[i] = static_cast<std::uint8_t>((mirrored[i] << shift) | (mirrored[i + 1] >> (8 - shift)));
        }
        std::memcpy(row, mirrored.data(), static_cast<std::size_t>(used));
    }
    return 1;
}

int _KvrFlipHorz(int handle)
{
    return forWritableImage(handle, _KvrFlipHorzPtr);
}

int _KvrFlipVert(int handle)
{
    return forWritableImage(handle, _KvrFlipVertPtr);
}

std::int64_t KvrCountBlack(const tag__IMAGE* image)
{
    const int full = image->width / 8;
    const int rest = image->width % 8;
    const std::uint8_t restWhite = static_cast<std::uint8_t>(0xFFu >> rest);
    std::int64_t black = 0;
    for (int y = 0; y < image->height; ++y)
    {
        const std::uint8_t* row = KvrRow(image, y);
        for (int b = 0; b < full; ++b)
            black += kvrZerosPerByte[row[b]];
        if (rest)
            black += kvrZerosPerByte[row[full] | restWhite];
    }
    return black;
}

int _KvrInvertPtr(tag__IMAGE* image, int mode, int threshold)
{
    if (mode < 0 || mode > 3)
        return 0;
    std::int64_t black = 0, coverage = 0;
    if (mode == 0 || mode == 3 || (mode == 2 && threshold > 0))
    {
        black = KvrCountBlack(image);
        const std::int64_t pixels = static_cast<std::int64_t>(image->width) * image->height;
        coverage = std::min<std::int64_t>(100, (black * 100 + pixels / 2) / pixels);
    }
    if (mode == 1 || (mode == 2 && coverage >= threshold))
    {
        KvrComplementBytes(image->bits, static_cast<std::size_t>(image->height) * image->rowBytes);
        WhittenRightMargin(image); // the padding stays white
        return 1;
    }
    if (mode == 0)
        return static_cast<int>(coverage);
    if (mode == 3)
        return static_cast<int>(std::min<std::int64_t>(black, 0x7FFFFFFF));
    return 0;
}

int _KvrInvert(int handle, int mode, int threshold)
{
    const int opened = KvrOpenForWriting(handle);
    if (opened < 0)
        return opened;
    const int result = _KvrInvertPtr(IMGPTR(opened), mode, threshold);
    ServerImageClose(handle, opened, result == 1 ? 2 : 1);
    return result;
}

void ReverseImageBits(tag__IMAGE* image)
{
    // The pointer in a local: stores through a byte pointer may alias the
    // record, which would reload it at every byte.
    std::uint8_t* bits = image->bits;
    const std::size_t bytes = static_cast<std::size_t>(image->height) * image->rowBytes;
    for (std::size_t i = 0; i < bytes; ++i)
        bits[i] = kvrReversedByte[bits[i]];
}

void WhittenRowsRightMargin(tag__IMAGE* image, int firstRow, int rowCount)
{
    const int used = (image->width + 7) / 8;
    const int rest = image->width % 8;
    if (rest == 0 && used == image->rowBytes)
        return; // rows without padding
    const int lastRow = std::min<int>(firstRow + rowCount, image->height);
    for (int y = std::max(firstRow, 0); y < lastRow; ++y)
    {
        std::uint8_t* row = KvrRow(image, y);
        if (rest)
            row[used - 1] |= static_cast<std::uint8_t>(0xFFu >> rest);
        std::memset(row + used, 0xFF, static_cast<std::size_t>(image->rowBytes - used));
    }
}

void WhittenRightMargin(tag__IMAGE* image)
{
    WhittenRowsRightMargin(image, 0, image->height);
}

void WhittenBottomMargin(tag__IMAGE* image)
{
    const std::size_t rows = static_cast<std::size_t>(image->columnBytes) * 8;
    if (rows > static_cast<std::size_t>(image->height))
        std::memset(KvrRow(image, image->height), 0xFF, (rows - image->height) * image->rowBytes);
}

int IsBlackPixel(const tag__IMAGE* image, int x, int y)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height)
        return 0;
    return (KvrRow(image, y)[x >> 3] & (0x80 >> (x & 7))) == 0;
}

void SetBlackPixel(tag__IMAGE* image, int x, int y)
{
    if (x >= 0 && y >= 0 && x < image->width && y < image->height)
        KvrRow(image, y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
}

void SetWhitePixel(tag__IMAGE* image, int x, int y)
{
    if (x >= 0 && y >= 0 && x < image->width && y < image->height)
        KvrRow(image, y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

void ImageShiftDown(tag__IMAGE* image, int n)
{
    const int height = image->height;
    n = std::clamp(n, 0, height);
    if (n == 0)
        return;
    std::memmove(KvrRow(image, n), KvrRow(image, 0), static_cast<std::size_t>(height - n) * image->rowBytes);
    std::memset(KvrRow(image, 0), 0xFF, static_cast<std::size_t>(n) * image->rowBytes);
}

void ImageShiftUp(tag__IMAGE* image, int n)
{
    const int height = image->height;
    n = std::clamp(n, 0, height);
    if (n == 0)
        return;
    std::memmove(KvrRow(image, 0), KvrRow(image, n), static_cast<std::size_t>(height - n) * image->rowBytes);
    std::memset(KvrRow(image, height - n), 0xFF, static_cast<std::size_t>(n) * image->rowBytes);
}

std::int64_t _VertIntervalsCntPtr(const tag__IMAGE* image)
{
    const int full = image->width / 8, rest = image->width % 8;
    const std::uint8_t restWhite = static_cast<std::uint8_t>(0xFFu >> rest);
    std::int64_t count = 0;
    for (int y = 0; y < image->height; ++y)
    {
        const std::uint8_t* row = KvrRow(image, y);
        const std::uint8_t* below = y + 1 < image->height ? KvrRow(image, y + 1) : nullptr;
        for (int b = 0; b < full + (rest ? 1 : 0); ++b)
        {
            // Black here and white (or nothing) below: a run ends.
            std::uint8_t ends = static_cast<std::uint8_t>(below ? ~row[b] & below[b] : ~row[b]);
            if (b == full)
                ends &= static_cast<std::uint8_t>(~restWhite);
            count += 8 - kvrZerosPerByte[ends];
        }
    }
    return count;
}

void CalculateMask(int width, int* bytes, std::uint8_t* mask)
{
    if (bytes)
        *bytes = (width + 7) / 8;
    if (mask)
        *mask = static_cast<std::uint8_t>(width % 8 ? 0xFFu >> (width % 8) : 0);
}
