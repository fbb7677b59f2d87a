// Transparent huge pages: where the kernel offers them, memory advised for
// them is backed by 2 MiB pages, so filling a large buffer costs a fault
// every 2 MiB instead of every 4 KiB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace platform
{
/// The size of a huge page on the machines we run on (x86-64, arm64 with
/// 4 KiB base pages).
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

/// Advises the kernel to back the whole huge pages that lie inside
/// [memory, memory + bytes) with huge pages; the parts before the first and
/// after the last 2 MiB boundary are left alone. Advice only: without
/// transparent huge pages the memory works with small pages as before.
inline void adviseHugePages(void* memory, std::size_t bytes)
{
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + kHugePageBytes - 1) & ~std::uintptr_t(kHugePageBytes - 1);
    const std::uintptr_t end = (start + bytes) & ~std::uintptr_t(kHugePageBytes - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
} // namespace platform
