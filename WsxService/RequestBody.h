// Concern: the memory of request bodies. Each body is bounded on its own by
// the listener's limits; BodyMemory bounds what all bodies held at once may
// take, across both endpoints, from the moment a body's room is taken until
// its request has been handled.
//
// A body takes its room before its bytes are read. Room that is not free is
// waited for: the waiter is called back, in the order of asking, once other
// bodies have given back enough, so that no thread ever blocks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class BodyMemory : public std::enable_shared_from_this<BodyMemory>
{
public:
    /// 512 MiB: two bodies of the largest size a request may carry.
    static constexpr std::size_t kProcessBytes = std::size_t{512} << 20;

    /// Room taken from a BodyMemory, given back when it goes (moves only).
    class Room
    {
    public:
        std::size_t bytes() const { return m_held ? m_held->bytes : 0; }
        /// Adds `other`'s bytes (of the same BodyMemory) to this room.
        void join(Room&& other);
        void giveBack() { m_held.reset(); }

    private:
        friend class BodyMemory;
        struct Held
        {
            std::shared_ptr<BodyMemory> owner;
            std::size_t bytes = 0;
            ~Held();
        };
        std::unique_ptr<Held> m_held;
    };

    using Granted = std::function<void(Room room)>;
    using Ticket = std::uint64_t;

    explicit BodyMemory(std::size_t capacity);
    /// The bound of this process, shared by both endpoints.
    static const std::shared_ptr<BodyMemory>& process();

    std::size_t capacity() const { return m_capacity; }
    std::size_t inUse() const;

    /// `bytes` of room at once, or an empty room when they are not free or
    /// others wait for room already (a newcomer does not pass them).
    Room tryTake(std::size_t bytes);
    /// Calls `granted` with `bytes` of room as soon as they are free and the
    /// waiters before it are served: at once, or on the thread that gives
    /// room back. `bytes` above the capacity throw std::invalid_argument.
    /// The ticket withdraws the wish.
    Ticket whenFree(std::size_t bytes, Granted granted);
    /// Withdraws a wish; false when it was granted already (its room then
    /// comes with the call of `granted`).
    bool withdraw(Ticket ticket);

private:
    struct Waiter
    {
        Ticket ticket;
        std::size_t bytes;
        Granted granted;
    };
    // Room of `bytes` taken already.
    Room room(std::size_t bytes);
    void giveBack(std::size_t bytes);
    // Grants the waiters at the front whose room is free; call outside the lock.
    void serveWaiters();

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::size_t m_inUse = 0;
    std::deque<Waiter> m_waiters;
    Ticket m_nextTicket = 1;
};

/// The bytes of one request body and the room they take. A body of a
/// declared length is taken whole at once; a chunked body grows as it
/// arrives, each growth taking its room first.
///
/// The memory of a large body is kept when the body goes and given to the
/// next large body that fits it (see RequestBody.cpp): a client that sends
/// page after page then writes into memory the process holds already,
/// instead of into fresh pages the kernel must clear first.
class RequestBody
{
public:
    RequestBody() = default;
    RequestBody(RequestBody&&) noexcept = default;
    RequestBody& operator=(RequestBody&&) noexcept = default;

    /// A body of exactly `bytes`, not yet filled (size() is 0), in the given room.
    static RequestBody withCapacity(std::size_t bytes, BodyMemory::Room room);
    /// A body holding `text`, outside any bound (tests, fuzzing).
    static RequestBody fromText(const std::string& text);

    const std::uint8_t* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }

    /// The unfilled rest of the capacity, to read into; commit() what was put there.
    std::uint8_t* unfilled() { return m_data.get() + m_size; }
    void commit(std::size_t bytes) { m_size += bytes; }
    /// Copies `bytes` in; they must fit the capacity.
    void append(const void* bytes, std::size_t count);
    /// Moves the bytes into a new buffer of `capacity` bytes, whose room
    /// `room` is; the former buffer and its room go once they are copied.
    /// The room is taken by reference, so that a caller may pass
    /// `room.bytes()` beside it whatever the order its arguments are made in.
    void grow(std::size_t capacity, BodyMemory::Room&& room);

    /// Gives the kept memory of bodies that went back to the system.
    static void releaseKeptMemory() noexcept;

private:
    // Frees a body's memory, or keeps it when it is large.
    struct Release
    {
        Release() noexcept {}
        explicit Release(std::size_t bytes) noexcept : blockBytes(bytes) {}
        void operator()(std::uint8_t* block) const noexcept;
        std::size_t blockBytes = 0;
    };
    std::unique_ptr<std::uint8_t[], Release> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    BodyMemory::Room m_room;
};
