// Pixel memory below the huge-page size that is kept for reuse, and its
// release by address alone.
//
// Blocks from kKeptPixelBlock (128 KiB, from where glibc maps a block on its
// own and unmaps it at every free, or takes it back by trimming) up to
// kLargePixelBlock come from plain mappings of our own and are kept and
// handed out again like the large ones (but not marked for the kernel to
// take back: a few MiB at most), so a program that runs one filter after
// another takes no fresh pages from the kernel whatever its allocator is
// told. The raster engine frees its page buffers without knowing their
// size, hence the release by address.
#pragma once

#include <cstddef>

namespace platform
{
/// allocatePixelMemory takes blocks of at least this size from our own
/// mappings and keeps them for reuse when they are freed.
constexpr std::size_t kKeptPixelBlock = std::size_t(128) << 10;

/// Gives back memory of allocatePixelMemory of kKeptPixelBlock bytes or
/// more, found by its address; false (nothing done) for any other memory.
bool releaseKeptPixelMemory(void* memory) noexcept;
} // namespace platform
