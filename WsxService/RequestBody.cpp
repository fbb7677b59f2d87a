#include "WsxService/RequestBody.h"

#include "Platform/Imaging/Graphics/HugePages.h"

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
} // namespace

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
    body.m_data.reset(new std::uint8_t[bytes]);
    body.m_capacity = bytes;
    body.m_room = std::move(room);
    adviseHugePagesForBody(body.m_data.get(), bytes);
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
