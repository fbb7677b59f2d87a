/*
 *  KvrCompression.h
 *
 *  The compression store: up to 100 packed blocks of images, the row
 *  packing that makes them, the unpacking that restores pixels, and a row
 *  cursor that reads an image's rows from its pixels or from its block.
 *
 *    Store       Comp_Init, Comp_Close, SetupComp, LockComp, UnlockComp,
 *                ImageCompFree
 *    Packing     ImageCompress, CompRow
 *    Unpacking   DecompRow, ImageDecompress, DecompressRect
 *    Cursor      tag_DECOMP, OpenDecomp, GetDecompRow, CloseDecomp
 *
 *  Block: row bytes (16-bit), height (16-bit), per row the offset and the
 *  length of its packed data (32-bit each), then the packed rows. A packet
 *  starts with a control byte: 0x40 + n white bytes, 0x80 + n black bytes,
 *  0xC0 + n literal bytes that follow; 0x00 to 0x3F is skipped.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

#include <cstddef>
#include <cstdint>

constexpr int kKvrCompSlots = 100;

void Comp_Init();
/* Frees every block still stored (engine close). */
void Comp_Close();
/* Stores a copy of the bytes in the first empty slot: its number, or 0. */
std::int64_t SetupComp(const std::uint8_t* bytes, std::size_t length);
std::uint8_t* LockComp(std::int64_t slot);
void UnlockComp(std::int64_t slot);
std::int64_t ImageCompFree(tag__IMAGE* image);

int ImageCompress(tag__IMAGE* image);
/* Packs `length` (even) bytes of a row; answers the end of what it wrote. */
std::uint8_t* CompRow(std::uint8_t* output, const std::uint8_t* row, int length);
/* Unpacks a packed row into at most `outputLength` bytes; 1, or -3 for a
 * packet that would run past the row. */
int DecompRow(std::uint8_t* output, int outputLength, const std::uint8_t* packed, std::size_t packedLength);
int ImageDecompress(tag__IMAGE* image);
int DecompressRect(tag__IMAGE* image, int x, int y, std::int64_t slot, tag_RECT* rect);

struct tag_DECOMP
{
    int mode; /* 0 direct, 1 packed */
    tag__IMAGE* image;
    const std::uint8_t* block;
    const std::uint8_t* offsets; /* 32-bit values, read unaligned */
    const std::uint8_t* lengths;
    std::uint8_t* row;
};
int OpenDecomp(tag__IMAGE* image, tag_DECOMP* cursor);
const std::uint8_t* GetDecompRow(tag_DECOMP* cursor, int row);
int CloseDecomp(tag_DECOMP* cursor);
