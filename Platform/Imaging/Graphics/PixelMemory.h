// Memory for pixels. A page of 300 dpi is 9 to 35 MB; taking such blocks
// fresh from the kernel in 4 KiB pages and zero-filling them cost more than
// most operations on them. So:
//
//   - blocks of 2 MiB and more are mapped 2 MiB-aligned and marked for
//     transparent huge pages (madvise MADV_HUGEPAGE), so a 35 MB page takes
//     some 18 faults instead of 8,500;
//   - a few freed large blocks are kept and handed out again, so an
//     operation chain (decode, working copy, turn, scale) reuses memory;
//     kept blocks are given back to the kernel lazily (MADV_FREE), so an
//     idle process holds nothing the kernel needs;
//   - a buffer made for overwriting (makePixelsForOverwrite) is not
//     zero-filled: its maker writes every byte, padding included.
//
// Own mappings rather than glibc's huge-page tunable (set only through the
// environment at start, which this code does not read) or aligned_alloc
// (glibc maps blocks above 32 MiB on their own and unmaps them at every
// free, so a page-sized buffer would never be reused). Small blocks come
// from the heap.
//
// PixelBuffer keeps std::vector's meaning otherwise: PixelBuffer(n) is n
// zero bytes.
#pragma once

#include "Platform/Imaging/Graphics/HugePages.h"
#include "WsxImaging/ImagingApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform
{
/// Blocks of at least this size come from huge-page mappings.
constexpr std::size_t kLargePixelBlock = kHugePageBytes;

/// `bytes` of pixel memory, zero-filled when `zeroed` (fresh mappings are
/// zero already and are not written), else uninitialised; throws
/// std::bad_alloc.
WSX_IMAGING_API void* allocatePixelMemory(std::size_t bytes, bool zeroed);
/// Gives back memory of allocatePixelMemory(bytes).
WSX_IMAGING_API void releasePixelMemory(void* memory, std::size_t bytes) noexcept;

/// How many bytes of freed large blocks are kept for reuse (default 128
/// MiB, at most 4 blocks); 0 keeps none and releases what is kept. Returns
/// the previous limit.
std::size_t setPixelMemoryCacheLimit(std::size_t bytes);
/// Large blocks handed out and kept, for tests and benchmarks.
struct PixelMemoryStatistics
{
    std::size_t mappedBlocks = 0; // blocks mapped from the kernel so far
    std::size_t reusedBlocks = 0; // blocks handed out again from the kept ones
    std::size_t keptBytes = 0;    // bytes kept now
};
PixelMemoryStatistics pixelMemoryStatistics();

/// The allocator of PixelBuffer. Its fill mode says what new memory holds:
/// zeros (the default, as std::vector), or anything for the buffer's first
/// memory (Overwrite: the maker writes every byte; memory taken later, when
/// the buffer grows, is zero-filled again). The fill is done when memory is
/// taken, so a buffer shrunk and grown again within its capacity keeps the
/// bytes it had.
template <typename T>
class PixelAllocator
{
public:
    static_assert(std::is_trivial<T>::value, "Pixel memory holds plain values");
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    enum Fill : bool
    {
        Zero = false,
        Overwrite = true
    };

    PixelAllocator() noexcept = default;
    explicit PixelAllocator(Fill fill) noexcept : m_Overwrite(fill == Overwrite) {}
    template <typename U>
    PixelAllocator(const PixelAllocator<U>& other) noexcept : m_Overwrite(other.overwrites())
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        // Only the first memory is left unfilled: a buffer that grows later
        // gets zeros, as any other.
        const bool zeroed = !m_Overwrite;
        m_Overwrite = false;
        return static_cast<T*>(allocatePixelMemory(n * sizeof(T), zeroed));
    }
    void deallocate(T* p, std::size_t n) noexcept { releasePixelMemory(p, n * sizeof(T)); }

    // The fill happens in allocate: a size-only construction writes nothing
    // here, so a buffer made for overwriting is never touched twice.
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    /// A copy of a buffer grows with zeros, whatever the original does.
    PixelAllocator select_on_container_copy_construction() const noexcept { return PixelAllocator(); }

    bool overwrites() const noexcept { return m_Overwrite; }
    // Every allocator gives back every other's memory.
    template <typename U>
    bool operator==(const PixelAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const PixelAllocator<U>&) const noexcept
    {
        return false;
    }

private:
    bool m_Overwrite = false;
};

using PixelBuffer = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

/// A buffer of `bytes` whose content is undefined: the caller writes every
/// byte (row padding included) before anything reads it.
std::shared_ptr<PixelBuffer> makePixelsForOverwrite(std::size_t bytes);
/// A buffer holding a copy of `bytes`.
std::shared_ptr<PixelBuffer> makePixelsFrom(const std::vector<std::uint8_t>& bytes);
} // namespace platform
