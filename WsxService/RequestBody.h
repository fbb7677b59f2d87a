// Concern: the memory of request bodies. Each body is bounded on its own by
// the listener's limits; BodyMemory bounds what all bodies held at once may
// take, across both endpoints, from the moment a body's room is taken until
// its request has been handled, with the memory kept for the next body.
//
// The room a body takes is the memory it really holds: a body of 64 KiB or
// more is mapped from the system on its own (a whole number of pages), so
// that the allocator keeps nothing of it once it goes, and a growing body is
// moved to its larger place by the kernel, without a second copy beside it.
//
// A body takes its room before its bytes are read. Room that is not free is
// waited for: the waiter is called back once other bodies have given back
// enough, so that no thread ever blocks for it. A body that grows as it
// arrives (chunked) holds its room while it waits for more; so that such
// bodies cannot hold all the room between them and wait for each other,
// room is added to a growing body only while every growing body could still
// reach its largest size in some order, once the rooms that no longer grow
// have come back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/// The bytes of one body: on the heap when small, else mapped on their own.
/// Moves only; the memory goes with it.
class BodyBlock
{
public:
    /// Blocks from this size on are mapped.
    static constexpr std::size_t kMappedBytes = std::size_t{64} << 10;

    BodyBlock() = default;
    /// A block of at least `bytes` (see heldBytes()); std::bad_alloc when the
    /// system has no memory for it.
    explicit BodyBlock(std::size_t bytes);
    BodyBlock(BodyBlock&& other) noexcept;
    BodyBlock& operator=(BodyBlock&& other) noexcept;
    ~BodyBlock();

    /// The memory a block made for `bytes` holds.
    static std::size_t heldBytes(std::size_t bytes);

    std::uint8_t* data() const { return m_data; }
    /// The memory it holds.
    std::size_t size() const { return m_size; }
    bool mapped() const { return m_size >= kMappedBytes; }

    /// Makes it a block of heldBytes(`bytes`), keeping its first `keep`
    /// bytes: a mapped block is moved by the kernel, never copied.
    /// std::bad_alloc when the system has no memory for it (it is unchanged),
    /// std::system_error when it refuses for another reason.
    void resize(std::size_t bytes, std::size_t keep);

    /// Marks its memory as off limits while it is kept unused (sanitizer builds).
    void poison() const;
    void unpoison() const;

private:
    void release() noexcept;

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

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
        bool bounded() const { return m_held != nullptr; }
        void giveBack() { m_held.reset(); }
        /// Gives back what it holds beyond `bytes`.
        void giveBackBeyond(std::size_t bytes);
        /// A growing room whose body is complete: it grows no more.
        void settle();

    private:
        friend class BodyMemory;
        friend class RequestBody;
        struct Held
        {
            std::shared_ptr<BodyMemory> owner;
            std::size_t bytes = 0;
            /// The most a growing room may reach; 0 for one that does not grow.
            std::size_t limit = 0;
            ~Held();
        };
        std::unique_ptr<Held> m_held;
    };

    using Granted = std::function<void(Room room)>;
    using Grown = std::function<void()>;
    using Ticket = std::uint64_t;

    explicit BodyMemory(std::size_t capacity);
    ~BodyMemory();
    /// The bound of this process, shared by both endpoints.
    static const std::shared_ptr<BodyMemory>& process();

    std::size_t capacity() const { return m_capacity; }
    /// The room taken, with the memory kept for the next body.
    std::size_t inUse() const;

    /// `bytes` of room at once, or an empty room when they are not free or
    /// others wait for room already (a newcomer does not pass them).
    Room tryTake(std::size_t bytes);
    /// Calls `granted` with `bytes` of room as soon as they are free and the
    /// waiters before it are served: at once, or on the thread that gives
    /// room back. No bytes, or more than the capacity, throw std::invalid_argument.
    /// The ticket withdraws the wish.
    Ticket whenFree(std::size_t bytes, Granted granted);

    /// An empty room for a body that grows as it arrives, to at most `limit`
    /// bytes (at most the capacity).
    Room growing(std::size_t limit);
    /// Adds `most` bytes to a growing room at once, or else `least`, when
    /// they are free, the growth leaves every growing room able to reach
    /// its limit and no one waits; the bytes added (0 when none).
    std::size_t tryGrow(Room& room, std::size_t least, std::size_t most);
    /// Adds `most` or at least `least` bytes to the room as soon as that
    /// can be done (see tryGrow), then calls `grown`, at once or on the
    /// thread that gives room back. Growth that lets a body finish passes
    /// bodies waiting for their first room. The room must outlive the wish
    /// or withdraw it first.
    Ticket whenGrown(Room& room, std::size_t least, std::size_t most, Grown grown);

    /// Withdraws a wish; false when it was granted already (its room then
    /// comes with the call of `granted` or `grown`).
    bool withdraw(Ticket ticket);

    /// Keeps a large body's block, with the room it took, for the next body
    /// of about its size; frees it when it is not worth keeping.
    void keep(BodyBlock block, Room room);
    /// A kept block for a body of `bytes` (whose room is taken already), cut
    /// to heldBytes(`bytes`); an empty block when none fits.
    BodyBlock reuse(std::size_t bytes);
    /// A kept block of at least `bytes` for a growing room, which grows by
    /// the block's size when tryGrow() would let it; an empty block when
    /// none is kept or the growth may not be had at once.
    BodyBlock reuseForGrowth(Room& room, std::size_t bytes);
    /// Frees the kept blocks; false when there were none.
    bool releaseKept();

private:
    using Held = Room::Held;
    struct Waiter
    {
        Ticket ticket = 0;
        /// The growing room to add to; null for a new room, which comes in
        /// `fresh` (made with the wish, so that granting it takes no memory).
        Held* room = nullptr;
        std::unique_ptr<Held> fresh;
        std::size_t least = 0;
        std::size_t most = 0;
        Granted granted;
        Grown grown;
    };
    using Waiters = std::list<Waiter>;
    void giveBack(Held& room, std::size_t bytes);
    void stopGrowing(Held& room);
    // A room that goes: its bytes come back and its wishes are dropped.
    void forget(Held& room) noexcept;
    // What may be added to `room` (null: a new room) now: `most`, `least`
    // or 0. Kept blocks go to `freed` when their room is wanted.
    std::size_t grantableLocked(const Held* room, std::size_t least, std::size_t most, std::vector<BodyBlock>& freed);
    bool growthLeavesEveryBodyItsLimitLocked(const Held* room, std::size_t extra) const;
    bool waitersAheadLocked(bool forGrowth) const;
    // Grants the waiters whose room can be had; call outside the lock.
    // Takes no memory of its own, and what a callback throws stays there.
    void serveWaiters() noexcept;
    Ticket wish(Waiter waiter);

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::size_t m_inUse = 0;
    Waiters m_waiters;
    Ticket m_nextTicket = 1;
    std::vector<Held*> m_growing;
    // Blocks kept for the next body, oldest first; their bytes count in m_inUse.
    std::vector<BodyBlock> m_kept;
    std::size_t m_keptBytes = 0;
};

/// The bytes of one request body and the room they take. A body of a
/// declared length is taken whole at once; a chunked body grows as it
/// arrives, its room growing first.
///
/// The memory of a large body is kept when the body goes and given to the
/// next large body that fits it (BodyMemory::keep): a client that sends page
/// after page then writes into memory the process holds already, instead of
/// into fresh pages the kernel must clear first. Kept memory stays counted
/// in the bound and is freed as soon as a body wants its room, or when the
/// system has no memory left for a body.
class RequestBody
{
public:
    RequestBody() = default;
    RequestBody(RequestBody&& other) noexcept;
    RequestBody& operator=(RequestBody&& other) noexcept;
    ~RequestBody();

    /// The room a body of `bytes` holds.
    static std::size_t heldBytes(std::size_t bytes) { return BodyBlock::heldBytes(bytes); }
    /// A body of exactly `bytes`, not yet filled (size() is 0), in the given
    /// room of heldBytes(`bytes`) (or an unbounded one).
    static RequestBody withCapacity(std::size_t bytes, BodyMemory::Room room);
    /// An empty body that grows in `room` (BodyMemory::growing) with grow().
    static RequestBody growingIn(BodyMemory::Room room);
    /// A body holding `text`, outside any bound (tests, fuzzing).
    static RequestBody fromText(const std::string& text);

    const std::uint8_t* data() const { return m_block.data(); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }
    BodyMemory::Room& room() { return m_room; }

    /// The unfilled rest of the capacity, to read into; commit() what was put there.
    std::uint8_t* unfilled() { return m_block.data() + m_size; }
    void commit(std::size_t bytes) { m_size += bytes; }
    /// Copies `bytes` in; they must fit the capacity.
    void append(const void* bytes, std::size_t count);
    /// Makes room for `capacity` bytes, keeping the bytes it holds; a
    /// bounded body's room must hold heldBytes(`capacity`) first.
    void grow(std::size_t capacity);
    /// Grows a body in a growing room into a kept block of at least
    /// `capacity` bytes, when one is kept and may be had at once: memory the
    /// process holds already costs no page faults. False when none.
    bool growIntoKept(std::size_t capacity);
    /// A complete body gives back the room beyond its bytes.
    void settle();

    /// Gives the kept memory of bodies that went back to the system.
    static void releaseKeptMemory() noexcept;

private:
    void release() noexcept;

    BodyBlock m_block;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    BodyMemory::Room m_room;
};
