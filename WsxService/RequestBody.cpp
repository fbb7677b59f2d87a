// Request bodies: the process-wide bound on their memory (BodyMemory), the
// bytes of one body (RequestBody) and the kept memory of large bodies
// (KeptBodyBlocks).
#include "WsxService/RequestBody.h"

#include "Platform/Imaging/Graphics/HugePages.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{
// Bodies from this size on are backed by huge pages where the kernel offers
// them: filled page by page, a body of megabytes costs thousands of faults.
constexpr std::size_t kHugeBodyBytes = std::size_t{8} << 20;

void adviseHugePagesForBody(std::uint8_t* data, std::size_t bytes)
{
    if (bytes >= kHugeBodyBytes)
        platform::adviseHugePages(data, bytes);
}

// Blocks from this size on are kept for reuse when their body goes.
constexpr std::size_t kKeptBlockMinBytes = std::size_t{1} << 20;
// At most this many blocks and bytes are kept: two bodies of an A4 colour
// page at 300 dpi, uncompressed and in base64, fit.
constexpr std::size_t kKeptBlocks = 2;
constexpr std::size_t kKeptBytes = std::size_t{128} << 20;

// Blocks of bodies that went. A kept block stays mapped as it is, so a body
// written into it costs no page fault and no clearing; telling the kernel it
// may take the pages (MADV_FREE) costs about as much as the faults it saves.
// The kept blocks go with the session's end (releaseKeptMemory).
class KeptBodyBlocks
{
public:
    static KeptBodyBlocks& instance()
    {
        // Never destroyed: bodies may go in static destructors.
        static KeptBodyBlocks* kept = new KeptBodyBlocks();
        return *kept;
    }

    // A kept block of `bytes` or more that wastes at most half of it, with
    // its size in `blockBytes`; null when there is none.
    std::uint8_t* take(std::size_t bytes, std::size_t& blockBytes)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto best = m_blocks.end();
        for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it)
            if (it->bytes >= bytes && it->bytes / 2 <= bytes && (best == m_blocks.end() || it->bytes < best->bytes))
                best = it;
        if (best == m_blocks.end())
            return nullptr;
        std::uint8_t* block = best->memory;
        blockBytes = best->bytes;
        m_keptBytes -= best->bytes;
        m_blocks.erase(best);
        ASAN_UNPOISON_MEMORY_REGION(block, blockBytes);
        return block;
    }

    void give(std::uint8_t* block, std::size_t blockBytes) noexcept
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (blockBytes <= kKeptBytes && m_blocks.size() < m_blocks.capacity())
            {
                ASAN_POISON_MEMORY_REGION(block, blockBytes);
                m_blocks.push_back({block, blockBytes});
                m_keptBytes += blockBytes;
                block = nullptr;
            }
            // The oldest go first.
            while (m_keptBytes > kKeptBytes || m_blocks.size() > kKeptBlocks)
                dropOldest();
        }
        delete[] block;
    }

    void releaseAll() noexcept
    {
        std::lock_guard<std::mutex> guard(m_lock);
        while (!m_blocks.empty())
            dropOldest();
    }

private:
    struct Block
    {
        std::uint8_t* memory;
        std::size_t bytes;
    };

    KeptBodyBlocks() { m_blocks.reserve(kKeptBlocks + 1); }

    // Under the lock.
    void dropOldest() noexcept
    {
        ASAN_UNPOISON_MEMORY_REGION(m_blocks.front().memory, m_blocks.front().bytes);
        delete[] m_blocks.front().memory;
        m_keptBytes -= m_blocks.front().bytes;
        m_blocks.erase(m_blocks.begin());
    }

    std::mutex m_lock;
    std::vector<Block> m_blocks; // oldest first
    std::size_t m_keptBytes = 0;
};
} // namespace

void RequestBody::Release::operator()(std::uint8_t* block) const noexcept
{
    if (block && blockBytes >= kKeptBlockMinBytes)
        KeptBodyBlocks::instance().give(block, blockBytes);
    else
        delete[] block;
}

void RequestBody::releaseKeptMemory() noexcept
{
    KeptBodyBlocks::instance().releaseAll();
}

BodyMemory::Room::Held::~Held()
{
    if (owner && bytes > 0)
        owner->giveBack(bytes);
}

void BodyMemory::Room::join(Room&& other)
{
    if (!other.m_held)
        return;
    if (!m_held)
    {
        m_held = std::move(other.m_held);
        return;
    }
    if (other.m_held->owner != m_held->owner)
        throw std::logic_error("Room of another body memory");
    m_held->bytes += std::exchange(other.m_held->bytes, 0);
    other.m_held.reset();
}

BodyMemory::BodyMemory(std::size_t capacity) : m_capacity(capacity) {}

const std::shared_ptr<BodyMemory>& BodyMemory::process()
{
    static const std::shared_ptr<BodyMemory> memory = std::make_shared<BodyMemory>(kProcessBytes);
    return memory;
}

BodyMemory::Room BodyMemory::room(std::size_t bytes)
{
    Room made;
    made.m_held = std::make_unique<Room::Held>();
    made.m_held->owner = shared_from_this();
    made.m_held->bytes = bytes;
    return made;
}

std::size_t BodyMemory::inUse() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inUse;
}

BodyMemory::Room BodyMemory::tryTake(std::size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_waiters.empty() || bytes > m_capacity - m_inUse)
        return {};
    m_inUse += bytes;
    return room(bytes);
}

BodyMemory::Ticket BodyMemory::whenFree(std::size_t bytes, Granted granted)
{
    if (bytes > m_capacity)
        throw std::invalid_argument("Room beyond the body memory's capacity");
    Ticket ticket = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ticket = m_nextTicket++;
        m_waiters.push_back({ticket, bytes, std::move(granted)});
    }
    serveWaiters();
    return ticket;
}

bool BodyMemory::withdraw(Ticket ticket)
{
    bool waiting = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = std::find_if(m_waiters.begin(), m_waiters.end(),
                                        [ticket](const Waiter& waiter) { return waiter.ticket == ticket; });
        if (found != m_waiters.end())
        {
            m_waiters.erase(found);
            waiting = true;
        }
    }
    // The one withdrawn may have held back smaller wishes behind it.
    serveWaiters();
    return waiting;
}

void BodyMemory::giveBack(std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_inUse -= std::min(bytes, m_inUse);
    }
    serveWaiters();
}

void BodyMemory::serveWaiters()
{
    std::vector<Waiter> served;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        while (!m_waiters.empty() && m_waiters.front().bytes <= m_capacity - m_inUse)
        {
            m_inUse += m_waiters.front().bytes;
            served.push_back(std::move(m_waiters.front()));
            m_waiters.pop_front();
        }
    }
    // Called outside the lock: a callback may give room back or ask again.
    for (auto& waiter : served)
        waiter.granted(room(waiter.bytes));
}

RequestBody RequestBody::withCapacity(std::size_t bytes, BodyMemory::Room room)
{
    RequestBody body;
    if (bytes == 0)
        return body;
    // Not zero-filled: every byte is read into before it counts.
    std::size_t blockBytes = 0;
    std::uint8_t* block = bytes >= kKeptBlockMinBytes ? KeptBodyBlocks::instance().take(bytes, blockBytes) : nullptr;
    if (!block)
    {
        block = new std::uint8_t[bytes];
        blockBytes = bytes;
        adviseHugePagesForBody(block, bytes);
    }
    body.m_data = std::unique_ptr<std::uint8_t[], Release>(block, Release(blockBytes));
    body.m_capacity = bytes;
    body.m_room = std::move(room);
    return body;
}

RequestBody RequestBody::fromText(const std::string& text)
{
    RequestBody body = withCapacity(text.size(), {});
    body.append(text.data(), text.size());
    return body;
}

void RequestBody::append(const void* bytes, std::size_t count)
{
    if (count > m_capacity - m_size)
        throw std::length_error("Request body beyond its room");
    if (count > 0)
        std::memcpy(m_data.get() + m_size, bytes, count);
    m_size += count;
}

void RequestBody::grow(std::size_t capacity, BodyMemory::Room&& room)
{
    if (capacity < m_size)
        throw std::length_error("Request body cannot shrink below its bytes");
    RequestBody larger = withCapacity(capacity, std::move(room));
    larger.append(data(), m_size);
    *this = std::move(larger);
}
