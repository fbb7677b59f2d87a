// The bound on request bodies' memory (BodyMemory) and the bodies in it
// (RequestBody): the order waiters are served in, growing bodies that hold
// room while they wait for more, kept blocks and the room a body really holds.
#include "WsxService/RequestBody.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace
{
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(BodyMemoryTest, GrantsInTheOrderAskedAndNoNewcomerPassesAWaiter)
{
    auto memory = std::make_shared<BodyMemory>(100);
    BodyMemory::Room first = memory->tryTake(80);
    ASSERT_EQ(first.bytes(), 80u);
    std::vector<std::pair<int, BodyMemory::Room>> granted;
    memory->whenFree(50, [&](BodyMemory::Room room) { granted.emplace_back(1, std::move(room)); });
    const auto second = memory->whenFree(30, [&](BodyMemory::Room room) { granted.emplace_back(2, std::move(room)); });
    memory->whenFree(20, [&](BodyMemory::Room room) { granted.emplace_back(3, std::move(room)); });
    EXPECT_TRUE(granted.empty());
    EXPECT_EQ(memory->tryTake(10).bytes(), 0u); // 20 are free, but others wait

    EXPECT_TRUE(memory->withdraw(second));
    first.giveBack();
    ASSERT_EQ(granted.size(), 2u);
    EXPECT_EQ(granted[0].first, 1);
    EXPECT_EQ(granted[1].first, 3);
    EXPECT_EQ(memory->inUse(), 70u);
    EXPECT_FALSE(memory->withdraw(second));
    granted.clear();
    EXPECT_EQ(memory->inUse(), 0u);
    EXPECT_THROW(memory->whenFree(101, [](BodyMemory::Room) {}), std::invalid_argument);
}

// Bodies that grow as they arrive hold their room while they wait for more.
// Room is added only while every one of them could still reach its largest
// size, one after the other; so they never hold all of it between them and
// wait for each other until their time runs out.
TEST(BodyMemoryTest, GrowingRoomsGrowOnlyWhileEachCanStillReachItsLimit)
{
    auto memory = std::make_shared<BodyMemory>(100);
    BodyMemory::Room a = memory->growing(60);
    BodyMemory::Room b = memory->growing(60);
    BodyMemory::Room c = memory->growing(60);
    EXPECT_EQ(memory->tryGrow(a, 10, 30), 30u); // the most when it can be had
    EXPECT_EQ(memory->tryGrow(b, 30, 30), 30u);
    EXPECT_EQ(memory->tryGrow(c, 10, 10), 10u); // 30 left: a, then b, then c can finish
    // One byte more for c fits, but then a could not reach its limit.
    EXPECT_EQ(memory->tryGrow(c, 1, 1), 0u);
    EXPECT_EQ(memory->inUse(), 70u);

    bool cGrew = false;
    bool aGrew = false;
    memory->whenGrown(c, 20, 20, [&] { cGrew = true; });
    memory->whenGrown(a, 30, 30, [&] { aGrew = true; }); // a finishes: it passes c
    EXPECT_TRUE(aGrew);
    EXPECT_FALSE(cGrew);
    EXPECT_EQ(a.bytes(), 60u);
    a.settle(); // a's body is complete; its room comes back with its request
    EXPECT_FALSE(cGrew);
    a.giveBack();
    EXPECT_TRUE(cGrew);
    EXPECT_EQ(c.bytes(), 30u);
    EXPECT_EQ(memory->inUse(), 60u);

    EXPECT_THROW(memory->tryGrow(c, 31, 31), std::logic_error); // beyond its limit
    EXPECT_THROW(memory->growing(101), std::invalid_argument);
}

// A body that grows holds memory the others wait for: its growth passes
// bodies waiting for their first room, which do not pass each other.
TEST(BodyMemoryTest, GrowthPassesBodiesWaitingForTheirFirstRoom)
{
    auto memory = std::make_shared<BodyMemory>(100);
    BodyMemory::Room growing = memory->growing(60);
    ASSERT_EQ(memory->tryGrow(growing, 40, 40), 40u);
    BodyMemory::Room held = memory->tryTake(40);
    bool firstRoomGranted = false;
    memory->whenFree(50, [&](BodyMemory::Room) { firstRoomGranted = true; });
    bool grew = false;
    memory->whenGrown(growing, 10, 10, [&] { grew = true; });
    EXPECT_TRUE(grew);
    EXPECT_FALSE(firstRoomGranted);
    EXPECT_EQ(memory->tryTake(5).bytes(), 0u);
    // Another growing body's first room waits behind the first room asked.
    BodyMemory::Room starting = memory->growing(60);
    bool started = false;
    memory->whenGrown(starting, 5, 5, [&] { started = true; });
    EXPECT_FALSE(started);
    held.giveBack();
    EXPECT_TRUE(firstRoomGranted); // and given back at once, by the callback
    EXPECT_TRUE(started);
}

std::vector<std::uint8_t> pattern(std::size_t bytes, unsigned seed)
{
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13);
    return data;
}

// A growing body keeps its bytes as it moves to larger places (beyond the
// size where huge pages are asked for, too) and its room counts exactly the
// memory it holds, before and after it is complete.
TEST(RequestBodyTest, AGrowingBodyKeepsItsBytesAndHoldsExactlyItsRoom)
{
    auto memory = std::make_shared<BodyMemory>(64 * kMiB);
    RequestBody body = RequestBody::growingIn(memory->growing(32 * kMiB));
    const auto bytes = pattern(20 * kMiB + 12345, 7);
    for (std::size_t at = 0; at < bytes.size();)
    {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 300 * 1024 + 17);
        const std::size_t held = RequestBody::heldBytes(body.size() + piece);
        if (held > body.room().bytes())
        {
            ASSERT_GT(memory->tryGrow(body.room(), held - body.room().bytes(), held - body.room().bytes()), 0u);
            body.grow(body.room().bytes());
        }
        body.append(bytes.data() + at, piece);
        at += piece;
        ASSERT_EQ(memory->inUse(), body.room().bytes());
        ASSERT_EQ(body.capacity(), body.room().bytes()); // whole pages, all usable
    }
    ASSERT_EQ(body.size(), bytes.size());
    EXPECT_EQ(std::memcmp(body.data(), bytes.data(), bytes.size()), 0);
    body.settle();
    EXPECT_EQ(body.room().bytes(), RequestBody::heldBytes(bytes.size()));
    EXPECT_EQ(memory->inUse(), RequestBody::heldBytes(bytes.size()));
    EXPECT_EQ(std::memcmp(body.data(), bytes.data(), bytes.size()), 0);
    // Growing beyond the room taken is refused.
    RequestBody other = RequestBody::growingIn(memory->growing(kMiB));
    EXPECT_THROW(other.grow(64 * 1024), std::logic_error);
}

// The memory of a large body is kept for the next one, and stays counted:
// a body of about its size takes it over, a body that needs its room frees it.
TEST(RequestBodyTest, KeptMemoryStaysCountedAndMakesWayForABody)
{
    auto memory = std::make_shared<BodyMemory>(8 * kMiB);
    auto fill = [&memory](std::size_t bytes) {
        RequestBody body = RequestBody::withCapacity(bytes, memory->tryTake(RequestBody::heldBytes(bytes)));
        const auto data = pattern(bytes, 3);
        body.append(data.data(), data.size());
        return body;
    };
    const std::size_t large = 3 * kMiB + 100;
    fill(large);
    EXPECT_EQ(memory->inUse(), RequestBody::heldBytes(large)); // kept, and counted

    {
        const std::size_t smaller = 2 * kMiB;
        RequestBody body = fill(smaller);
        EXPECT_EQ(memory->inUse(), RequestBody::heldBytes(smaller)); // the kept block, cut to size
        EXPECT_EQ(body.view(), std::string(reinterpret_cast<const char*>(pattern(smaller, 3).data()), smaller));
    }
    EXPECT_EQ(memory->inUse(), 2 * kMiB);

    // A body that needs the kept memory's room gets it.
    BodyMemory::Room whole = memory->tryTake(7 * kMiB);
    EXPECT_EQ(whole.bytes(), 7 * kMiB);
    EXPECT_EQ(memory->inUse(), 7 * kMiB);
    whole.giveBack();
    EXPECT_EQ(memory->inUse(), 0u);

    fill(large);
    memory->releaseKept();
    EXPECT_EQ(memory->inUse(), 0u);
}
// A growing body moves into a kept block once it is large enough to be
// worth it, so it fills memory the process holds already; its bytes come
// along and the memory stays counted once.
TEST(RequestBodyTest, AGrowingBodyMovesIntoAKeptBlock)
{
    auto memory = std::make_shared<BodyMemory>(8 * kMiB);
    const std::size_t kept = 3 * kMiB + 100;
    {
        RequestBody body = RequestBody::withCapacity(kept, memory->tryTake(RequestBody::heldBytes(kept)));
    }
    ASSERT_EQ(memory->inUse(), RequestBody::heldBytes(kept));

    RequestBody growing = RequestBody::growingIn(memory->growing(8 * kMiB));
    const std::size_t first = 64 * 1024;
    ASSERT_EQ(memory->tryGrow(growing.room(), first, first), first);
    growing.grow(first);
    const auto bytes = pattern(first, 5);
    growing.append(bytes.data(), bytes.size());
    EXPECT_FALSE(growing.growIntoKept(128 * 1024)); // still small: it grows on its own
    ASSERT_TRUE(growing.growIntoKept(512 * 1024));
    EXPECT_EQ(growing.capacity(), RequestBody::heldBytes(kept));
    EXPECT_EQ(growing.room().bytes(), RequestBody::heldBytes(kept));
    EXPECT_EQ(memory->inUse(), RequestBody::heldBytes(kept));
    EXPECT_EQ(std::memcmp(growing.data(), bytes.data(), bytes.size()), 0);
    EXPECT_FALSE(growing.growIntoKept(512 * 1024)); // none kept any more
    growing.settle();
    EXPECT_EQ(memory->inUse(), RequestBody::heldBytes(first));
}

// Whether any page of [data, data + bytes) is still mapped in this process.
bool mapped(const std::uint8_t* data, std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(bytes / page + 1);
    for (std::size_t at = 0; at < bytes; at += page)
        if (::mincore(const_cast<std::uint8_t*>(data) + at, page, resident.data()) == 0 || errno != ENOMEM)
            return true;
    return false;
}

// Kept memory that makes way for a waiting body is gone from the process
// before the body is handed its room: a body that fills its room at once
// never holds more memory beside the kept blocks than the bound allows.
TEST(RequestBodyTest, KeptMemoryIsFreedBeforeAWaiterIsHandedItsRoom)
{
    auto memory = std::make_shared<BodyMemory>(4 * kMiB);
    const std::uint8_t* keptData = nullptr;
    {
        RequestBody body = RequestBody::withCapacity(2 * kMiB, memory->tryTake(2 * kMiB));
        keptData = body.data();
    }
    ASSERT_EQ(memory->inUse(), 2 * kMiB); // kept
    ASSERT_TRUE(mapped(keptData, 2 * kMiB));

    // Asked while the kept block can go at once, and asked while a room is held.
    for (const bool whileHeld : {false, true})
    {
        SCOPED_TRACE(whileHeld ? "granted when a room comes back" : "granted when asked");
        BodyMemory::Room held;
        if (whileHeld)
        {
            memory->releaseKept();
            RequestBody body = RequestBody::withCapacity(2 * kMiB, memory->tryTake(2 * kMiB));
            keptData = body.data();
            body = RequestBody();
            ASSERT_TRUE(mapped(keptData, 2 * kMiB));
            held = memory->tryTake(kMiB);
            ASSERT_EQ(held.bytes(), kMiB);
        }
        bool keptMappedWhenGranted = true;
        BodyMemory::Room granted;
        memory->whenFree(3 * kMiB + kMiB / 2, [&](BodyMemory::Room room) {
            keptMappedWhenGranted = mapped(keptData, 2 * kMiB);
            granted = std::move(room);
        });
        EXPECT_EQ(granted.bytes(), whileHeld ? 0u : 3 * kMiB + kMiB / 2);
        held.giveBack();
        EXPECT_EQ(granted.bytes(), 3 * kMiB + kMiB / 2);
        EXPECT_FALSE(keptMappedWhenGranted);
        EXPECT_EQ(memory->inUse(), 3 * kMiB + kMiB / 2);
    }
}
} // namespace
