/*
 *  KvrPageMemory.h
 *
 *  Page buffers of the engine:
 *
 *    Memory        KvrMallocForOverwrite (and KvrMalloc, KvrFree of
 *                  KvrBitUtils.h, which take and give back the same)
 *
 *  A buffer of a page's size (128 KiB and more) comes from the pixel memory,
 *  which keeps a few freed ones for the next image, so a program that runs
 *  one filter after another takes no fresh pages from the kernel whatever
 *  its allocator is told; smaller ones come from the C library. KvrFree
 *  gives back either. Defined in KvrBitUtils.cpp.
 */
#pragma once

#include <cstddef>

/* `size` bytes that are not filled: the maker writes every byte before any
 * is read. Null when the memory cannot be had. */
void* KvrMallocForOverwrite(std::size_t size);
