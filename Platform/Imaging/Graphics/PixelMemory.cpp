// Pixel memory: small blocks from the C++ heap, larger ones from mappings of
// our own (2 MiB-aligned and marked for huge pages from 2 MiB), a few freed
// ones kept for reuse. See PixelMemory.h.
#include "Platform/Imaging/Graphics/PixelMemory.h"

#include "Platform/Imaging/Graphics/KeptPixelMemory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform
{
namespace
{
constexpr std::size_t kKeptBlocks = 4;
// Mappings below kLargePixelBlock grow in steps of this size.
constexpr std::size_t kSmallMappingStep = std::size_t(64) << 10;

struct Block
{
    std::uint8_t* memory;
    std::size_t capacity; // mapped bytes, a multiple of kLargePixelBlock or below it of kSmallMappingStep
};

// Blocks to unmap once the lock is let go; never more than the kept ones
// and the one given back.
struct Released
{
    Block blocks[kKeptBlocks + 2];
    std::size_t count = 0;

    void add(const Block& block) { blocks[count++] = block; }
    ~Released()
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            ASAN_UNPOISON_MEMORY_REGION(blocks[i].memory, blocks[i].capacity);
            ::munmap(blocks[i].memory, blocks[i].capacity);
        }
    }
};

// A multiple of 2 MiB (of 64 KiB below 2 MiB) that holds `bytes` and at
// least one byte more, so that a read or write one past the end meets
// poisoned slack under the address sanitizer instead of the next mapping.
std::size_t capacityFor(std::size_t bytes)
{
    if (bytes > std::size_t(-1) - 2 * kLargePixelBlock)
        throw std::bad_alloc();
    if (bytes < kLargePixelBlock)
        return std::min((bytes / kSmallMappingStep + 1) * kSmallMappingStep, kLargePixelBlock);
    return (bytes / kLargePixelBlock + 1) * kLargePixelBlock;
}

std::uint8_t* mapAligned(std::size_t capacity)
{
    if (capacity < kLargePixelBlock)
    {
        void* raw = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<std::uint8_t*>(raw);
    }
    // Map one block more than needed and cut the ends off, so the start lies
    // on a 2 MiB boundary, where the kernel can put a huge page.
    const std::size_t length = capacity + kLargePixelBlock;
    void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<std::uint8_t*>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t lead = (kLargePixelBlock - address % kLargePixelBlock) % kLargePixelBlock;
    if (lead)
        ::munmap(start, lead);
    if (kLargePixelBlock - lead)
        ::munmap(start + lead + capacity, kLargePixelBlock - lead);
    std::uint8_t* memory = start + lead;
    adviseHugePages(memory, capacity);
    return memory;
}

class LargeBlocks
{
public:
    static LargeBlocks& instance()
    {
        // Never destroyed: buffers may be freed by static destructors.
        static LargeBlocks* blocks = new LargeBlocks();
        return *blocks;
    }

    void* take(std::size_t bytes, bool zeroed)
    {
        const std::size_t capacity = capacityFor(bytes);
        Block block{nullptr, 0};
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            // The smallest kept block that fits and wastes at most half, the
            // most recently kept of equal ones (likelier still in cache).
            auto best = m_Kept.end();
            for (auto it = m_Kept.begin(); it != m_Kept.end(); ++it)
                if (it->capacity >= capacity && it->capacity / 2 <= capacity &&
                    (best == m_Kept.end() || it->capacity <= best->capacity))
                    best = it;
            if (best != m_Kept.end())
            {
                block = *best;
                m_Kept.erase(best);
                m_KeptBytes -= block.capacity;
                ++m_Statistics.reusedBlocks;
            }
        }
        const bool fresh = !block.memory;
        if (fresh)
            block = Block{mapAligned(capacity), capacity};
        ASAN_UNPOISON_MEMORY_REGION(block.memory, bytes);
        ASAN_POISON_MEMORY_REGION(block.memory + bytes, block.capacity - bytes);
        if (zeroed && !fresh)
            std::memset(block.memory, 0, bytes);
        try
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (fresh)
                ++m_Statistics.mappedBlocks;
            m_Live.emplace(block.memory, block.capacity);
        }
        catch (...)
        {
            ASAN_UNPOISON_MEMORY_REGION(block.memory, block.capacity);
            ::munmap(block.memory, block.capacity);
            throw;
        }
        return block.memory;
    }

    /// False when `memory` is no block handed out here.
    bool give(void* memory) noexcept
    {
        Released released;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            const auto live = m_Live.find(memory);
            if (live == m_Live.end())
                return false;
            const Block block{static_cast<std::uint8_t*>(memory), live->second};
            m_Live.erase(live);
            if (block.capacity <= m_Limit)
            {
                // Keep it; the oldest kept blocks go when the limits are passed.
                ASAN_POISON_MEMORY_REGION(block.memory, block.capacity);
                // The kernel may take the pages of a large block back when it
                // needs them; until then, reuse costs no fault. Blocks below
                // 2 MiB (at most a few MiB kept) stay as they are: marking
                // them costs more than they hold (the marking, and on some
                // virtual machines a trap at the first write to each page).
                if (block.capacity >= kLargePixelBlock)
                    ::madvise(block.memory, block.capacity, MADV_FREE);
                m_Kept.push_back(block);
                m_KeptBytes += block.capacity;
            }
            else
            {
                released.add(block);
            }
            while (!m_Kept.empty() && (m_KeptBytes > m_Limit || m_Kept.size() > kKeptBlocks))
                dropOldest(released);
        }
        return true;
    }

    std::size_t setLimit(std::size_t bytes)
    {
        std::size_t previous;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            previous = m_Limit;
            m_Limit = bytes;
        }
        trim();
        return previous;
    }

    PixelMemoryStatistics statistics()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        PixelMemoryStatistics result = m_Statistics;
        result.keptBytes = m_KeptBytes;
        return result;
    }

private:
    LargeBlocks() { m_Kept.reserve(kKeptBlocks + 1); }

    void trim()
    {
        Released released;
        std::lock_guard<std::mutex> guard(m_Lock);
        while (!m_Kept.empty() && m_KeptBytes > m_Limit)
            dropOldest(released);
    }

    // Under the lock.
    void dropOldest(Released& released)
    {
        released.add(m_Kept.front());
        m_KeptBytes -= m_Kept.front().capacity;
        m_Kept.erase(m_Kept.begin());
    }

    std::mutex m_Lock;
    std::unordered_map<void*, std::size_t> m_Live;
    std::vector<Block> m_Kept; // oldest first
    std::size_t m_KeptBytes = 0;
    std::size_t m_Limit = std::size_t(128) << 20;
    PixelMemoryStatistics m_Statistics;
};
} // namespace

void* allocatePixelMemory(std::size_t bytes, bool zeroed)
{
    if (bytes >= kKeptPixelBlock)
        return LargeBlocks::instance().take(bytes, zeroed);
    void* memory = ::operator new(std::max<std::size_t>(bytes, 1));
    if (zeroed)
        std::memset(memory, 0, bytes);
    return memory;
}

void releasePixelMemory(void* memory, std::size_t bytes) noexcept
{
    if (!memory)
        return;
    if (bytes >= kKeptPixelBlock)
        LargeBlocks::instance().give(memory);
    else
        ::operator delete(memory);
}

bool releaseKeptPixelMemory(void* memory) noexcept
{
    return memory && LargeBlocks::instance().give(memory);
}

std::size_t setPixelMemoryCacheLimit(std::size_t bytes)
{
    return LargeBlocks::instance().setLimit(bytes);
}

PixelMemoryStatistics pixelMemoryStatistics()
{
    return LargeBlocks::instance().statistics();
}

std::shared_ptr<PixelBuffer> makePixelsForOverwrite(std::size_t bytes)
{
    // An empty buffer takes no memory, so its first memory would come later.
    if (bytes == 0)
        return std::make_shared<PixelBuffer>();
    return std::make_shared<PixelBuffer>(bytes, PixelAllocator<std::uint8_t>(PixelAllocator<std::uint8_t>::Overwrite));
}

std::shared_ptr<PixelBuffer> makePixelsFrom(const std::vector<std::uint8_t>& bytes)
{
    auto pixels = makePixelsForOverwrite(bytes.size());
    if (!bytes.empty())
        std::memcpy(pixels->data(), bytes.data(), bytes.size());
    return pixels;
}
} // namespace platform
