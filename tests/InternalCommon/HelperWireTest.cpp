// The wire both ends of our helpers share: the bytes of a frame as they go
// on the socket; frames read whole however the bytes are cut on the way, by
// the blocking reader of a helper and by the collecting reader of a main
// loop alike; a frame cut off at the end, a foreign magic and an over-long
// length never taken for a frame; payload fields that run out or a list
// over its limit refused; and where the helper programs are found.
#include "InternalCommon/HelperProcess.h"
#include "InternalCommon/HelperWire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace platform::helperwire;
using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<std::pair<std::uint32_t, Bytes>>;

constexpr FrameFormat kFormat{0x57535853, 16};

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes head(std::uint32_t magic, std::uint32_t kind, std::uint32_t length)
{
    const FrameHeader header{magic, kind, length};
    Bytes bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// Every frame a FrameCollector takes from `bytes` added `piece` bytes at a
// time, and whether it found a broken head.
Frames collected(const Bytes& bytes, std::size_t piece, bool& broken, std::size_t& pending)
{
    FrameCollector collector(kFormat);
    Frames frames;
    broken = false;
    for (std::size_t at = 0; at < bytes.size() && !broken; at += piece)
    {
        collector.add(bytes.data() + at, std::min(piece, bytes.size() - at));
        std::uint32_t kind = 0;
        Bytes payload;
        FrameCollector::Next next;
        while ((next = collector.next(kind, payload)) == FrameCollector::Next::Frame)
            frames.emplace_back(kind, payload);
        broken = next == FrameCollector::Next::Broken;
    }
    pending = collector.pending();
    return frames;
}

// Every frame receiveFrame reads from a socket that another thread writes
// `bytes` into, `piece` bytes at a time, and then closes.
Frames received(const Bytes& bytes, std::size_t piece)
{
    int sockets[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += piece)
        {
            EXPECT_TRUE(sendWhole(sockets[1], bytes.data() + at, std::min(piece, bytes.size() - at)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // each piece a read of its own
        }
        ::close(sockets[1]);
    });
    Frames frames;
    std::uint32_t kind = 0;
    Bytes payload;
    while (receiveFrame(sockets[0], kFormat, kind, payload))
        frames.emplace_back(kind, payload);
    writer.join();
    ::close(sockets[0]);
    return frames;
}

TEST(HelperWire, AFrameIsItsHeadInTheHostsOrderAndItsPayload)
{
    const Bytes expected = {0x53, 0x58, 0x53, 0x57, 0x02, 0x01, 0, 0, 2, 0, 0, 0, 'a', 'b'};
    EXPECT_EQ(kFormat.frame(0x0102u, Bytes{'a', 'b'}), expected);

    // sendFrame puts the same bytes on the socket.
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_TRUE(sendFrame(sockets[1], kFormat.header(0x0102u, 2), Bytes{'a', 'b'}));
    ::close(sockets[1]);
    Bytes sent(64);
    const ssize_t n = ::read(sockets[0], sent.data(), sent.size());
    ::close(sockets[0]);
    ASSERT_GT(n, 0);
    sent.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(sent, expected);
}

TEST(HelperWire, FramesAreReadWholeHoweverTheBytesAreCut)
{
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes full(kFormat.maxPayload, 0x5A);
    const Bytes two = kFormat.frame(7u, abc) + kFormat.frame(9u);
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::size_t piece;
        Frames frames;
        bool broken;
        std::size_t pending; // bytes left over by the collecting reader
    };
    const Case cases[] = {
        {"two frames in one read", two, two.size(), {{7, abc}, {9, {}}}, false, 0},
        {"a byte at a time", two, 1, {{7, abc}, {9, {}}}, false, 0},
        {"cut inside the second head", two, 5, {{7, abc}, {9, {}}}, false, 0},
        {"the largest payload", kFormat.frame(1u, full), 7, {{1, full}}, false, 0},
        {"cut off inside the payload at the end",
         kFormat.frame(7u, abc) + head(kFormat.magic, 8, 3) + Bytes{'x'},
         4,
         {{7, abc}},
         false,
         sizeof(FrameHeader) + 1},
        {"cut off inside the head at the end", kFormat.frame(7u, abc) + Bytes{0x53, 0x58}, 3, {{7, abc}}, false, 2},
        {"a length over the limit",
         kFormat.frame(7u, abc) + head(kFormat.magic, 8, kFormat.maxPayload + 1) + full + Bytes{0},
         64,
         {{7, abc}},
         true,
         0},
        {"a foreign magic", head(0x57535855, 7, 3) + abc, 64, {}, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool broken = false;
        std::size_t pending = 0;
        EXPECT_EQ(collected(c.bytes, c.piece, broken, pending), c.frames);
        EXPECT_EQ(broken, c.broken);
        if (!c.broken)
        {
            EXPECT_EQ(pending, c.pending);
        }
        EXPECT_EQ(received(c.bytes, c.piece), c.frames);
    }
}

TEST(HelperWire, PayloadFieldsThatRunOutOrListsOverTheLimitAreRefused)
{
    WireWriter out;
    out.u32(5).i32(-2).text("name").bytes("\x01\x02", 2);
    {
        WireReader in(out.payload());
        EXPECT_EQ(in.u32(), 5u);
        EXPECT_EQ(in.i32(), -2);
        EXPECT_EQ(in.text(), "name");
        EXPECT_EQ(in.bytes(), (Bytes{1, 2}));
        EXPECT_THROW(in.u32(), ProtocolError);
    }
    // A text whose length runs past the payload.
    Bytes shortText = WireWriter().u32(100).payload() + Bytes{'a', 'b'};
    EXPECT_THROW(WireReader(shortText).text(), ProtocolError);
    const Bytes counts = WireWriter().u32(kMaxListEntries).u32(kMaxListEntries + 1).payload();
    WireReader in(counts);
    EXPECT_EQ(in.count(), kMaxListEntries);
    EXPECT_THROW(in.count(), ProtocolError);
}

TEST(HelperLocation, AProgramsHelpersLieInItsBundleUnlessATestSaysOtherwise)
{
    // A test program is its own module: its folder stands for Contents/MacOS.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    platform::HelperLocation helper("wsx-test-helper");
    EXPECT_EQ(helper.path(), (program.parent_path().parent_path() / "Helpers" / "wsx-test-helper").string());
    helper.setForTesting("/elsewhere/helper");
    EXPECT_EQ(helper.path(), "/elsewhere/helper");
    helper.setForTesting("");
    EXPECT_EQ(helper.path(), (program.parent_path().parent_path() / "Helpers" / "wsx-test-helper").string());
}
} // namespace
