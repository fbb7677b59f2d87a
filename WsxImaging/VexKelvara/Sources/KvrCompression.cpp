/*
 *  KvrCompression.cpp
 *
 *  The compression store. See KvrCompression.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrCompression.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"

#include <algorithm>
#include <cstring>

namespace
{
struct CompBlock
{
    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};
// Slot number = index + 1.
CompBlock CompPointer[kKvrCompSlots];

std::uint32_t read32(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

void write32(std::uint8_t* at, std::uint32_t value)
{
    std::memcpy(at, &value, 4);
}

std::uint16_t read16(const std::uint8_t* at)
{
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

const CompBlock* blockOf(std::int64_t slot)
{
    if (slot < 1 || slot > kKvrCompSlots || !CompPointer[slot - 1].bytes)
        return nullptr;
    return &CompPointer[slot - 1];
}

/* Unpacks row `r` of a block into `output` (row bytes of the block);
 * -3 for a row the block does not hold or a damaged row. */
int unpackBlockRow(const CompBlock& block, int r, std::uint8_t* output, int outputLength)
{
    const int height = read16(block.bytes + 2);
    if (r < 0 || r >= height)
        return KVR_ERR_PARAM;
    const std::size_t offset = read32(block.bytes + 4 + 4 * static_cast<std::size_t>(r));
    const std::size_t length = read32(block.bytes + 4 + 4 * static_cast<std::size_t>(height) + 4 * r);
    if (offset > block.length || length > block.length - offset)
        return KVR_ERR_PARAM;
    return DecompRow(output, outputLength, block.bytes + offset, length);
}
} // namespace

void Comp_Init()
{
    for (auto& block : CompPointer)
        block = CompBlock{};
}

void Comp_Close()
{
    for (auto& block : CompPointer)
    {
        KvrFree(block.bytes);
        block = CompBlock{};
    }
}

std::int64_t SetupComp(const std::uint8_t* bytes, std::size_t length)
{
    for (int i = 0; i < kKvrCompSlots; ++i)
        if (!CompPointer[i].bytes)
        {
            auto* copy = static_cast<std::uint8_t*>(KvrAllocDuplicate(bytes, length));
            if (!copy)
                return 0;
            CompPointer[i] = CompBlock{copy, length};
            return i + 1;
        }
    return 0;
}

std::uint8_t* LockComp(std::int64_t slot)
{
    const CompBlock* block = blockOf(slot);
    return block ? block->bytes : nullptr;
}

void UnlockComp(std::int64_t) {}

std::int64_t ImageCompFree(tag__IMAGE* image)
{
    const std::int64_t slot = image->compSlot;
    if (slot >= 1 && slot <= kKvrCompSlots)
    {
        KvrFree(CompPointer[slot - 1].bytes);
        CompPointer[slot - 1] = CompBlock{};
    }
    image->compSlot = 0;
    return slot >= 1 && slot <= kKvrCompSlots ? slot : 0;
}

std::uint8_t* CompRow(std::uint8_t* output, const std::uint8_t* row, int length)
{
    int position = 0;
    while (position < length)
    {
        const int chunk = std::min(length - position, 62);
        const std::uint8_t* words = row + position;
        const bool white = words[0] == 0xFF && words[1] == 0xFF;
        const bool black = words[0] == 0x00 && words[1] == 0x00;
        int taken = 2;
        if (white || black)
        {
            while (taken < chunk && words[taken] == words[0] && words[taken + 1] == words[0])
                taken += 2;
            *output++ = static_cast<std::uint8_t>((white ? 0x40 : 0x80) + taken);
        }
        else
        {
            while (taken < chunk &&
                   !(words[taken] == words[taken + 1] && (words[taken] == 0x00 || words[taken] == 0xFF)))
                taken += 2;
            *output++ = static_cast<std::uint8_t>(0xC0 + taken);
            std::memcpy(output, words, static_cast<std::size_t>(taken));
            output += taken;
        }
        position += taken;
    }
    return output;
}

int DecompRow(std::uint8_t* output, int outputLength, const std::uint8_t* packed, std::size_t packedLength)
{
    std::size_t in = 0;
    int out = 0;
    while (in < packedLength)
    {
        const std::uint8_t control = packed[in++];
        const int kind = control >> 6, count = control & 0x3F;
        if (kind == 0)
            continue;
        if (count > outputLength - out)
            return KVR_ERR_PARAM;
        if (kind == 1)
            std::memset(output + out, 0xFF, static_cast<std::size_t>(count));
        else if (kind == 2)
            std::memset(output + out, 0x00, static_cast<std::size_t>(count));
        else
        {
            if (static_cast<std::size_t>(count) > packedLength - in)
                return KVR_ERR_PARAM;
            std::memcpy(output + out, packed + in, static_cast<std::size_t>(count));
            in += count;
        }
        out += count;
    }
    return 1;
}

int ImageCompress(tag__IMAGE* image)
{
    ImageCompFree(image);
    const std::size_t height = static_cast<std::size_t>(image->height);
    const std::size_t scratchSize = height * (image->rowBytes + 108) + 4;
    auto* scratch = static_cast<std::uint8_t*>(KvrMalloc(scratchSize));
    if (!scratch)
        return KVR_ERR_MEMORY;
    WhittenRightMargin(image);
    std::memcpy(scratch, &image->rowBytes, 2);
    const std::uint16_t rows = static_cast<std::uint16_t>(height);
    std::memcpy(scratch + 2, &rows, 2);
    std::uint8_t* end = scratch + 4 + 8 * height;
    for (std::size_t r = 0; r < height; ++r)
    {
        std::uint8_t* start = end;
        write32(scratch + 4 + 4 * r, static_cast<std::uint32_t>(start - scratch));
        end = CompRow(start, KvrRow(image, static_cast<int>(r)), image->rowBytes);
        write32(scratch + 4 + 4 * height + 4 * r, static_cast<std::uint32_t>(end - start));
    }
    image->compSlot = SetupComp(scratch, static_cast<std::size_t>(end - scratch));
    KvrFree(scratch);
    return 1;
}

int ImageDecompress(tag__IMAGE* image)
{
    const CompBlock* block = blockOf(image->compSlot);
    if (!block || !image->bits)
        return KVR_ERR_PARAM;
    const int rows = std::min<int>(read16(block->bytes + 2), image->height);
    const int rowBytes = std::min<int>(read16(block->bytes), image->rowBytes);
    for (int r = 0; r < rows; ++r)
        if (unpackBlockRow(*block, r, KvrRow(image, r), rowBytes) < 0)
            return KVR_ERR_PARAM;
    return 1;
}

int DecompressRect(tag__IMAGE* image, int x, int y, std::int64_t slot, tag_RECT* rect)
{
    const CompBlock* block = blockOf(slot);
    if (!block || !rect || x < 0 || y < 0 || rect->left < 0 || rect->top < 0)
        return KVR_ERR_PARAM;
    const int blockRowBytes = read16(block->bytes);
    const int blockHeight = read16(block->bytes + 2);
    rect->right = static_cast<std::int16_t>(std::min<int>(rect->right, blockRowBytes * 8 - 1));
    rect->bottom = static_cast<std::int16_t>(std::min<int>(rect->bottom, blockHeight - 1));
    const int rows = std::min(rect->bottom - rect->top + 1, image->height - y);
    const int bytes = std::min(rect->right - rect->left + 1, image->rowBytes * 8 - x) / 8;
    if (rows <= 0 || bytes <= 0)
        return KVR_ERR_PARAM;
    auto* buffer = static_cast<std::uint8_t*>(KvrMalloc(static_cast<std::size_t>(blockRowBytes)));
    if (!buffer)
        return KVR_ERR_MEMORY;
    const int from = rect->left / 8, to = x / 8;
    const int copied = std::min({bytes, blockRowBytes - from, image->rowBytes - to});
    for (int i = 0; i < rows && copied > 0; ++i)
        if (unpackBlockRow(*block, rect->top + i, buffer, blockRowBytes) == 1)
            std::memcpy(KvrRow(image, y + i) + to, buffer + from, static_cast<std::size_t>(copied));
    KvrFree(buffer);
    return 1;
}

int OpenDecomp(tag__IMAGE* image, tag_DECOMP* cursor)
{
    *cursor = tag_DECOMP{0, image, nullptr, nullptr, nullptr, nullptr};
    if (image->bits)
        return 0;
    const CompBlock* block = blockOf(image->compSlot);
    if (!block)
        return KVR_ERR_PARAM;
    cursor->row = static_cast<std::uint8_t*>(KvrMalloc(image->rowBytes));
    if (!cursor->row)
        return KVR_ERR_MEMORY;
    const std::size_t height = read16(block->bytes + 2);
    cursor->mode = 1;
    cursor->block = block->bytes;
    cursor->offsets = block->bytes + 4;
    cursor->lengths = block->bytes + 4 + 4 * height;
    return 1;
}

const std::uint8_t* GetDecompRow(tag_DECOMP* cursor, int row)
{
    if (cursor->mode == 0)
        return KvrRow(cursor->image, row);
    const CompBlock* block = blockOf(cursor->image->compSlot);
    std::memset(cursor->row, 0xFF, cursor->image->rowBytes);
    if (block)
        unpackBlockRow(*block, row, cursor->row, cursor->image->rowBytes);
    return cursor->row;
}

int CloseDecomp(tag_DECOMP* cursor)
{
    if (cursor->mode != 1)
        return 0;
    KvrFree(cursor->row);
    cursor->row = nullptr;
    return 1;
}
