// Pixel memory: zero-filled buffers stay zero when a large block is reused,
// large blocks lie on huge-page boundaries, the kept blocks obey their limit,
// blocks from 128 KiB are kept too and given back by address, and an overrun
// of a large block is caught under the address sanitizer.
#include "Platform/Imaging/Graphics/PixelMemory.h"

#include "Platform/Imaging/Graphics/KeptPixelMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace platform;

namespace
{
constexpr std::size_t kLarge = 3 * (std::size_t(1) << 20);

// Restores the process-wide limit of kept blocks after a test changed it.
struct CacheLimitGuard
{
    std::size_t previous = setPixelMemoryCacheLimit(std::size_t(128) << 20);
    ~CacheLimitGuard() { setPixelMemoryCacheLimit(previous); }
};

bool allZero(const PixelBuffer& buffer)
{
    return std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t v) { return v == 0; });
}
} // namespace

TEST(PixelMemory, ReusedLargeBlocksStillStartZeroWhereZerosAreAskedFor)
{
    CacheLimitGuard guard;
    const void* first = nullptr;
    {
        auto dirty = makePixelsForOverwrite(kLarge);
        std::memset(dirty->data(), 0xAB, dirty->size());
        first = dirty->data();
    }
    const std::size_t reusedBefore = pixelMemoryStatistics().reusedBlocks;
    PixelBuffer zeroed(kLarge);
    EXPECT_EQ(pixelMemoryStatistics().reusedBlocks, reusedBefore + 1);
    EXPECT_EQ(static_cast<const void*>(zeroed.data()), first); // the same block again
    EXPECT_TRUE(allZero(zeroed));
    // A buffer grows with zeros; so do a buffer made for overwriting and a
    // copy of it, once their first memory is written.
    zeroed.resize(2 * kLarge);
    EXPECT_TRUE(allZero(zeroed));
    auto overwritten = makePixelsForOverwrite(16);
    std::fill(overwritten->begin(), overwritten->end(), std::uint8_t(7));
    PixelBuffer copy(*overwritten);
    for (PixelBuffer* grown : {overwritten.get(), &copy})
    {
        grown->resize(32);
        EXPECT_EQ((*grown)[15], 7);
        EXPECT_EQ((*grown)[16], 0);
        EXPECT_EQ((*grown)[31], 0);
    }
}

TEST(PixelMemory, LargeBlocksLieOnHugePageBoundariesAndKeptOnesObeyTheLimit)
{
    CacheLimitGuard guard;
    {
        auto a = makePixelsForOverwrite(kLarge);
        auto b = makePixelsForOverwrite(5 * kLarge);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->data()) % kLargePixelBlock, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data()) % kLargePixelBlock, 0u);
        // Small buffers come from the heap.
        auto small = makePixelsForOverwrite(100);
        EXPECT_NE(small->data(), nullptr);
    }
    EXPECT_GT(pixelMemoryStatistics().keptBytes, 0u);
    EXPECT_LE(pixelMemoryStatistics().keptBytes, std::size_t(128) << 20);

    // A block larger than the limit is given back at once; a limit of 0
    // gives back what is kept.
    setPixelMemoryCacheLimit(4 * kLargePixelBlock);
    EXPECT_LE(pixelMemoryStatistics().keptBytes, 4 * kLargePixelBlock);
    makePixelsForOverwrite(5 * kLarge).reset();
    EXPECT_LE(pixelMemoryStatistics().keptBytes, 4 * kLargePixelBlock);
    setPixelMemoryCacheLimit(0);
    EXPECT_EQ(pixelMemoryStatistics().keptBytes, 0u);
    const std::size_t mapped = pixelMemoryStatistics().mappedBlocks;
    makePixelsForOverwrite(kLarge).reset();
    makePixelsForOverwrite(kLarge).reset();
    EXPECT_EQ(pixelMemoryStatistics().mappedBlocks, mapped + 2); // nothing kept to reuse
    EXPECT_EQ(pixelMemoryStatistics().keptBytes, 0u);
}

// Blocks from 128 KiB up are kept and handed out again too (below that size
// glibc would map them on their own or trim them away), and can be given back
// by their address alone; other memory is not taken for such a block.
TEST(PixelMemory, BlocksFrom128KiBAreKeptAndGivenBackByAddress)
{
    CacheLimitGuard guard;
    for (const std::size_t bytes : {kKeptPixelBlock, std::size_t(1200000)})
    {
        SCOPED_TRACE(bytes);
        void* first = allocatePixelMemory(bytes, false);
        std::memset(first, 0xAB, bytes);
        EXPECT_TRUE(releaseKeptPixelMemory(first));
        const std::size_t reusedBefore = pixelMemoryStatistics().reusedBlocks;
        auto* again = static_cast<std::uint8_t*>(allocatePixelMemory(bytes, true));
        EXPECT_EQ(static_cast<void*>(again), first);
        EXPECT_EQ(pixelMemoryStatistics().reusedBlocks, reusedBefore + 1);
        EXPECT_TRUE(std::all_of(again, again + bytes, [](std::uint8_t v) { return v == 0; }));
        EXPECT_TRUE(releaseKeptPixelMemory(again));
        EXPECT_FALSE(releaseKeptPixelMemory(again)); // given back already
    }
    void* small = allocatePixelMemory(kKeptPixelBlock - 1, false);
    EXPECT_FALSE(releaseKeptPixelMemory(small));
    releasePixelMemory(small, kKeptPixelBlock - 1);
    int local = 0;
    EXPECT_FALSE(releaseKeptPixelMemory(&local));
    EXPECT_FALSE(releaseKeptPixelMemory(nullptr));
}

#if defined(__SANITIZE_ADDRESS__)
TEST(PixelMemoryDeathTest, AnOverrunOfALargeBlockIsCaught)
{
    CacheLimitGuard guard;
    auto pixels = makePixelsForOverwrite(kLarge);
    volatile std::uint8_t* data = pixels->data();
    EXPECT_DEATH(data[kLarge] = 1, "AddressSanitizer");
    pixels.reset();
    // A kept block is poisoned as a whole until it is handed out again.
    EXPECT_DEATH(data[0] = 1, "AddressSanitizer");
}
#endif
