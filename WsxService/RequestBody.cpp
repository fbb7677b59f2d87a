// Request bodies: their blocks (BodyBlock), the process-wide bound on their
// memory with the blocks kept for the next body (BodyMemory), and the bytes
// of one body (RequestBody).
#include "WsxService/RequestBody.h"

#include "InternalCommon/Tracer.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace
{
// Bodies from this size on are backed by huge pages where the kernel offers
// them: filled page by page, a body of megabytes costs thousands of faults.
constexpr std::size_t kHugeBodyBytes = std::size_t{8} << 20;

// Blocks from this size on are kept for reuse when their body goes.
constexpr std::size_t kKeptBlockMinBytes = std::size_t{1} << 20;
// At most this many blocks and bytes are kept: two bodies of an A4 colour
// page at 300 dpi, uncompressed and in base64, fit.
constexpr std::size_t kKeptBlocks = 2;
constexpr std::size_t kKeptBytes = std::size_t{128} << 20;
// A growing body moves into a kept block once it needs this much: the pages
// it fills first cost few faults, and a small body leaves a large kept block
// to the next large one.
constexpr std::size_t kGrowthIntoKeptMinBytes = std::size_t{256} << 10;

std::size_t wholePages(std::size_t bytes)
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes > std::numeric_limits<std::size_t>::max() - page)
        throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

// The whole mapping is advised, not only the huge pages inside it: advice on
// a part would split the mapping, which mremap cannot then move as one.
void adviseHugePagesForBody(std::uint8_t* data, std::size_t bytes)
{
    if (bytes >= kHugeBodyBytes)
        ::madvise(data, bytes, MADV_HUGEPAGE);
}

// A failed mapping call: out of memory, or a fault of ours.
[[noreturn]] void throwMappingError(const char* what)
{
    if (errno == ENOMEM || errno == EAGAIN)
        throw std::bad_alloc();
    throw std::system_error(errno, std::generic_category(), what);
}
} // namespace

// BodyBlock ---------------------------------------------------------------

std::size_t BodyBlock::heldBytes(std::size_t bytes)
{
    return bytes < kMappedBytes ? bytes : wholePages(bytes);
}

BodyBlock::BodyBlock(std::size_t bytes) : m_size(heldBytes(bytes))
{
    if (m_size == 0)
        return;
    if (!mapped())
    {
        // Not zero-filled: every byte is read into before it counts.
        m_data = new std::uint8_t[m_size];
        return;
    }
    void* memory = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
    {
        m_size = 0;
        throwMappingError("Mapping a request body");
    }
    m_data = static_cast<std::uint8_t*>(memory);
    adviseHugePagesForBody(m_data, m_size);
}

BodyBlock::BodyBlock(BodyBlock&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

BodyBlock& BodyBlock::operator=(BodyBlock&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

BodyBlock::~BodyBlock()
{
    release();
}

void BodyBlock::release() noexcept
{
    if (!m_data)
        return;
    // A poisoned range would stay poisoned for whatever is mapped there next.
    unpoison();
    if (mapped())
        ::munmap(m_data, m_size);
    else
        delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}

void BodyBlock::resize(std::size_t bytes, std::size_t keep)
{
    const std::size_t size = heldBytes(bytes);
    if (size == m_size)
        return;
    if (mapped() && size >= kMappedBytes)
    {
        // The kernel moves the pages (or extends them in place): the old and
        // the new block never exist side by side.
        void* moved = ::mremap(m_data, m_size, size, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throwMappingError("Moving a request body");
        m_data = static_cast<std::uint8_t*>(moved);
        m_size = size;
        adviseHugePagesForBody(m_data, m_size);
        return;
    }
    BodyBlock other(bytes);
    const std::size_t kept = std::min({keep, m_size, other.m_size});
    if (kept > 0)
        std::memcpy(other.m_data, m_data, kept);
    *this = std::move(other);
}

void BodyBlock::poison() const
{
    ASAN_POISON_MEMORY_REGION(m_data, m_size);
}

void BodyBlock::unpoison() const
{
    ASAN_UNPOISON_MEMORY_REGION(m_data, m_size);
}

// BodyMemory's rooms -------------------------------------------------------

BodyMemory::Room::Held::~Held()
{
    // A new room's wish that was never granted holds nothing.
    if (owner)
        owner->forget(*this);
}

void BodyMemory::Room::giveBackBeyond(std::size_t bytes)
{
    if (m_held && m_held->bytes > bytes)
        m_held->owner->giveBack(*m_held, m_held->bytes - bytes);
}

void BodyMemory::Room::settle()
{
    if (m_held && m_held->limit > 0)
        m_held->owner->stopGrowing(*m_held);
}

BodyMemory::BodyMemory(std::size_t capacity) : m_capacity(capacity)
{
    m_kept.reserve(kKeptBlocks + 1);
    m_growing.reserve(64);
}

BodyMemory::~BodyMemory() = default;

const std::shared_ptr<BodyMemory>& BodyMemory::process()
{
    static const std::shared_ptr<BodyMemory> memory = std::make_shared<BodyMemory>(kProcessBytes);
    return memory;
}

std::size_t BodyMemory::inUse() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inUse;
}

void BodyMemory::giveBack(Held& room, std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        room.bytes -= bytes;
        m_inUse -= std::min(bytes, m_inUse);
    }
    serveWaiters();
}

void BodyMemory::stopGrowing(Held& room)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        room.limit = 0;
        m_growing.erase(std::remove(m_growing.begin(), m_growing.end(), &room), m_growing.end());
    }
    // Growing bodies may have waited for this one to stop counting among them.
    serveWaiters();
}

void BodyMemory::forget(Held& room) noexcept
{
    Waiters dropped; // destroyed outside the lock
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_inUse -= std::min(room.bytes, m_inUse);
        room.bytes = 0;
        if (room.limit > 0)
        {
            m_growing.erase(std::remove(m_growing.begin(), m_growing.end(), &room), m_growing.end());
            for (auto it = m_waiters.begin(); it != m_waiters.end();)
            {
                const auto next = std::next(it);
                if (it->room == &room)
                    dropped.splice(dropped.end(), m_waiters, it);
                it = next;
            }
        }
    }
    serveWaiters();
}

BodyMemory::Room BodyMemory::growing(std::size_t limit)
{
    if (limit == 0 || limit > m_capacity)
        throw std::invalid_argument("A growing room's limit lies beyond the body memory's capacity");
    Room made;
    made.m_held = std::make_unique<Held>();
    made.m_held->owner = shared_from_this();
    made.m_held->limit = limit;
    std::lock_guard<std::mutex> guard(m_lock);
    m_growing.push_back(made.m_held.get());
    return made;
}

// Whether the growing rooms could all reach their limits, one after another
// in some order, with `extra` more bytes in `room`, once the rooms that no
// longer grow have come back. The room that needs the least goes first and
// gives its bytes back to the next.
bool BodyMemory::growthLeavesEveryBodyItsLimitLocked(const Held* room, std::size_t extra) const
{
    if (!room || room->limit == 0)
        return true; // a room of one size is given back once its request is done
    std::size_t heldByGrowing = 0;
    std::vector<std::pair<std::size_t, std::size_t>> needAndHeld; // small: one per body being read
    needAndHeld.reserve(m_growing.size());
    for (const Held* growing : m_growing)
    {
        const std::size_t held = growing->bytes + (growing == room ? extra : 0);
        heldByGrowing += held;
        needAndHeld.emplace_back(growing->limit - std::min(held, growing->limit), held);
    }
    if (heldByGrowing > m_capacity)
        return false;
    std::sort(needAndHeld.begin(), needAndHeld.end());
    std::size_t free = m_capacity - heldByGrowing;
    for (const auto& [need, held] : needAndHeld)
    {
        if (need > free)
            return false;
        free += held;
    }
    return true;
}

std::size_t BodyMemory::grantableLocked(const Held* room, std::size_t least, std::size_t most,
                                        std::vector<BodyBlock>& freed)
{
    auto grantable = [&](std::size_t free) -> std::size_t {
        for (const std::size_t extra : {most, least})
            if (extra <= free && growthLeavesEveryBodyItsLimitLocked(room, extra))
                return extra;
        return 0;
    };
    if (const std::size_t extra = grantable(m_capacity - m_inUse))
        return extra;
    // The kept blocks make way for a body that needs their room.
    if (m_keptBytes == 0 || grantable(m_capacity - (m_inUse - m_keptBytes)) == 0)
        return 0;
    freed.reserve(freed.size() + m_kept.size());
    for (auto& block : m_kept)
        freed.push_back(std::move(block));
    m_kept.clear();
    m_inUse -= m_keptBytes;
    m_keptBytes = 0;
    return grantable(m_capacity - m_inUse);
}

BodyMemory::Room BodyMemory::tryTake(std::size_t bytes)
{
    std::vector<BodyBlock> freed; // freed outside the lock
    Room taken;
    taken.m_held = std::make_unique<Held>();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_waiters.empty() || grantableLocked(nullptr, bytes, bytes, freed) == 0)
        return {};
    m_inUse += bytes;
    taken.m_held->owner = shared_from_this();
    taken.m_held->bytes = bytes;
    return taken;
}

std::size_t BodyMemory::tryGrow(Room& room, std::size_t least, std::size_t most)
{
    Held* held = room.m_held.get();
    if (!held || held->owner.get() != this || held->limit == 0)
        throw std::logic_error("Only a growing room of this body memory grows");
    std::vector<BodyBlock> freed;
    std::lock_guard<std::mutex> guard(m_lock);
    const std::size_t left = held->limit - std::min(held->bytes, held->limit);
    if (least == 0 || least > left)
        throw std::logic_error("A growing room grows by at least a byte, within its limit");
    if (!m_waiters.empty())
        return 0;
    const std::size_t extra = grantableLocked(held, least, std::min(std::max(most, least), left), freed);
    m_inUse += extra;
    held->bytes += extra;
    return extra;
}

BodyMemory::Ticket BodyMemory::wish(Waiter waiter)
{
    Ticket ticket = 0;
    {
        Waiters wish;
        wish.push_back(std::move(waiter));
        std::lock_guard<std::mutex> guard(m_lock);
        ticket = m_nextTicket++;
        wish.front().ticket = ticket;
        m_waiters.splice(m_waiters.end(), wish);
    }
    serveWaiters();
    return ticket;
}

BodyMemory::Ticket BodyMemory::whenFree(std::size_t bytes, Granted granted)
{
    if (bytes == 0 || bytes > m_capacity)
        throw std::invalid_argument("Room of no bytes, or beyond the body memory's capacity");
    Waiter waiter;
    waiter.fresh = std::make_unique<Held>();
    waiter.least = waiter.most = bytes;
    waiter.granted = std::move(granted);
    return wish(std::move(waiter));
}

BodyMemory::Ticket BodyMemory::whenGrown(Room& room, std::size_t least, std::size_t most, Grown grown)
{
    Held* held = room.m_held.get();
    if (!held || held->owner.get() != this || held->limit == 0)
        throw std::logic_error("Only a growing room of this body memory grows");
    const std::size_t left = held->limit - std::min(held->bytes, held->limit);
    if (least == 0 || least > left)
        throw std::logic_error("A growing room grows by at least a byte, within its limit");
    Waiter waiter;
    waiter.room = held;
    waiter.least = least;
    waiter.most = std::min(std::max(most, least), left);
    waiter.grown = std::move(grown);
    return wish(std::move(waiter));
}

bool BodyMemory::withdraw(Ticket ticket)
{
    Waiters withdrawn; // destroyed outside the lock
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = std::find_if(m_waiters.begin(), m_waiters.end(),
                                        [ticket](const Waiter& waiter) { return waiter.ticket == ticket; });
        if (found != m_waiters.end())
            withdrawn.splice(withdrawn.end(), m_waiters, found);
    }
    // The one withdrawn may have held back others behind it.
    serveWaiters();
    return !withdrawn.empty();
}

void BodyMemory::serveWaiters() noexcept
{
    Waiters served;
    std::vector<BodyBlock> freed;
    try
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A body that waits for its first room does not pass another such
        // body; growth passes them, since a body that finishes gives back.
        bool firstRoomHeldBack = false;
        for (auto it = m_waiters.begin(); it != m_waiters.end();)
        {
            const auto next = std::next(it);
            const bool firstRoom = !it->room || it->room->bytes == 0;
            if (!(firstRoom && firstRoomHeldBack))
            {
                const std::size_t extra = grantableLocked(it->room, it->least, it->most, freed);
                if (extra > 0)
                {
                    m_inUse += extra;
                    Held& held = it->room ? *it->room : *it->fresh;
                    held.bytes += extra;
                    if (!it->room)
                        held.owner = shared_from_this();
                    served.splice(served.end(), m_waiters, it);
                }
                else
                {
                    firstRoomHeldBack = firstRoomHeldBack || firstRoom;
                }
            }
            it = next;
        }
    }
    catch (...)
    {
        // No memory for the check: the waiters are served at the next change.
        traceSwallowedException("Serving the bodies that wait for memory");
    }
    // Kept blocks that made way go back to the system before their room is
    // handed on: a body that fills its room at once must not find them held.
    freed.clear();
    // Called outside the lock: a callback may give room back or ask again.
    for (auto& waiter : served)
    {
        try
        {
            if (waiter.room)
            {
                waiter.grown();
            }
            else
            {
                Room granted;
                granted.m_held = std::move(waiter.fresh);
                waiter.granted(std::move(granted));
            }
        }
        catch (...)
        {
            traceSwallowedException("Handing memory to a waiting body");
        }
    }
}

// Kept blocks --------------------------------------------------------------

void BodyMemory::keep(BodyBlock block, Room room)
{
    const auto self = shared_from_this(); // the room may hold the last reference
    std::vector<BodyBlock> freed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Held* held = room.m_held.get();
        const bool worthKeeping = block.size() >= kKeptBlockMinBytes && block.size() <= kKeptBytes;
        // Not when a waiter wants its room.
        if (held && held->owner.get() == this && worthKeeping && held->bytes >= block.size() && m_waiters.empty())
        {
            // Its bytes stay counted, as kept memory instead of the body's room.
            held->bytes -= block.size();
            m_keptBytes += block.size();
            block.poison();
            m_kept.push_back(std::move(block));
            // The oldest go first.
            freed.reserve(m_kept.size());
            while (m_keptBytes > kKeptBytes || m_kept.size() > kKeptBlocks)
            {
                m_keptBytes -= m_kept.front().size();
                m_inUse -= m_kept.front().size();
                freed.push_back(std::move(m_kept.front()));
                m_kept.erase(m_kept.begin());
            }
        }
    }
    // A block not kept, and the kept blocks pushed out, go before the room
    // comes back (and waiters are served); then the rest of the room.
    block = BodyBlock();
    const bool pushedOut = !freed.empty();
    freed.clear();
    room.giveBack();
    if (pushedOut)
        serveWaiters();
}

BodyBlock BodyMemory::reuse(std::size_t bytes)
{
    const std::size_t wanted = BodyBlock::heldBytes(bytes);
    if (wanted < kKeptBlockMinBytes)
        return {};
    std::lock_guard<std::mutex> guard(m_lock);
    // The smallest kept block that holds it and wastes at most half of itself.
    auto best = m_kept.end();
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
        if (it->size() >= wanted && it->size() / 2 <= wanted && (best == m_kept.end() || it->size() < best->size()))
            best = it;
    if (best == m_kept.end())
        return {};
    BodyBlock block = std::move(*best);
    m_kept.erase(best);
    m_keptBytes -= block.size();
    const std::size_t keptSize = block.size();
    block.unpoison();
    try
    {
        block.resize(bytes, 0); // cut to the body: the rest goes back to the system
    }
    catch (const std::bad_alloc&)
    {
        m_inUse -= keptSize;
        return {};
    }
    // The caller's room counts it from now on.
    m_inUse -= keptSize;
    return block;
}

BodyBlock BodyMemory::reuseForGrowth(Room& room, std::size_t bytes)
{
    Held* held = room.m_held.get();
    if (!held || held->owner.get() != this || held->limit == 0)
        throw std::logic_error("Only a growing room of this body memory grows");
    const std::size_t wanted = BodyBlock::heldBytes(bytes);
    std::lock_guard<std::mutex> guard(m_lock);
    if (wanted < kGrowthIntoKeptMinBytes || !m_waiters.empty())
        return {};
    // The smallest kept block that holds it and keeps the room within its limit.
    const std::size_t left = held->limit - std::min(held->bytes, held->limit);
    auto best = m_kept.end();
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
        if (it->size() >= wanted && it->size() <= left && (best == m_kept.end() || it->size() < best->size()))
            best = it;
    if (best == m_kept.end() || !growthLeavesEveryBodyItsLimitLocked(held, best->size()))
        return {};
    // Its bytes were counted as kept; now they count in the room.
    BodyBlock block = std::move(*best);
    m_kept.erase(best);
    m_keptBytes -= block.size();
    held->bytes += block.size();
    block.unpoison();
    return block;
}

bool BodyMemory::releaseKept()
{
    std::vector<BodyBlock> freed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        freed.swap(m_kept);
        m_kept.reserve(kKeptBlocks + 1);
        m_inUse -= m_keptBytes;
        m_keptBytes = 0;
    }
    if (freed.empty())
        return false;
    freed.clear();
    serveWaiters();
    return true;
}

// RequestBody --------------------------------------------------------------

RequestBody::RequestBody(RequestBody&& other) noexcept
    : m_block(std::move(other.m_block)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)), m_room(std::move(other.m_room))
{
}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_block = std::move(other.m_block);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_room = std::move(other.m_room);
    }
    return *this;
}

RequestBody::~RequestBody()
{
    release();
}

void RequestBody::release() noexcept
{
    if (m_room.bounded() && m_block.size() >= kKeptBlockMinBytes)
    {
        try
        {
            m_room.m_held->owner->keep(std::move(m_block), std::move(m_room));
        }
        catch (...)
        {
            traceSwallowedException("Keeping a request body's memory");
        }
    }
    // The block goes before its room does.
    m_block = BodyBlock();
    m_room.giveBack();
    m_size = 0;
    m_capacity = 0;
}

void RequestBody::releaseKeptMemory() noexcept
{
    try
    {
        BodyMemory::process()->releaseKept();
    }
    catch (...)
    {
        traceSwallowedException("Releasing the kept body memory");
    }
}

RequestBody RequestBody::withCapacity(std::size_t bytes, BodyMemory::Room room)
{
    if (room.bounded() && room.bytes() < heldBytes(bytes))
        throw std::logic_error("A request body's room must hold it");
    RequestBody body;
    if (room.bounded())
        body.m_block = room.m_held->owner->reuse(bytes);
    if (body.m_block.size() == 0)
    {
        try
        {
            body.m_block = BodyBlock(bytes);
        }
        catch (const std::bad_alloc&)
        {
            // The memory kept for the next body goes to this one first.
            if (!room.bounded() || !room.m_held->owner->releaseKept())
                throw;
            body.m_block = BodyBlock(bytes);
        }
    }
    body.m_capacity = bytes;
    body.m_room = std::move(room);
    return body;
}

RequestBody RequestBody::growingIn(BodyMemory::Room room)
{
    RequestBody body;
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
        std::memcpy(m_block.data() + m_size, bytes, count);
    m_size += count;
}

void RequestBody::grow(std::size_t capacity)
{
    if (capacity < m_size)
        throw std::length_error("Request body cannot shrink below its bytes");
    if (m_room.bounded() && m_room.bytes() < heldBytes(capacity))
        throw std::logic_error("A request body grows only into its room");
    try
    {
        m_block.resize(capacity, m_size);
    }
    catch (const std::bad_alloc&)
    {
        // The memory kept for the next body goes to this one first.
        if (!m_room.bounded() || !m_room.m_held->owner->releaseKept())
            throw;
        m_block.resize(capacity, m_size);
    }
    m_capacity = capacity;
}

bool RequestBody::growIntoKept(std::size_t capacity)
{
    if (!m_room.bounded())
        return false;
    BodyBlock kept = m_room.m_held->owner->reuseForGrowth(m_room, capacity);
    if (kept.size() == 0)
        return false;
    if (m_size > 0)
        std::memcpy(kept.data(), m_block.data(), m_size);
    const std::size_t left = m_block.size();
    m_block = std::move(kept); // the block left goes before its room
    m_capacity = m_block.size();
    m_room.giveBackBeyond(m_room.bytes() - left);
    return true;
}

void RequestBody::settle()
{
    m_room.settle();
    if (heldBytes(m_size) < m_block.size())
    {
        m_block.resize(m_size, m_size);
        m_capacity = m_size;
    }
    m_room.giveBackBeyond(m_block.size());
}
