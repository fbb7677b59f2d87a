// The Group 4 check beside libtiff: data libtiff's coder writes is accepted
// and followed to its very pixels, whatever modes and run lengths it takes;
// data changed anywhere (bits flipped, cut short, read as another size) is
// accepted only where libtiff decodes it without a word, to the same pixels.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/Group4Check.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

using platform::checkGroup4;
using platform::Group4Changes;

namespace
{
// Packed rows of (width + 7) / 8 bytes, 1 for a black pixel (libtiff's
// coding), the bits after the width 0.
struct Page
{
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> bits;

    std::size_t rowBytes() const { return (width + 7) / 8; }
    std::vector<std::uint8_t> coded() const { return platform::encodeGroup4(bits.data(), rowBytes(), width, height); }
};

Page drawn(std::size_t width, std::size_t height, const std::function<bool(std::size_t, std::size_t)>& black)
{
    Page page{width, height, std::vector<std::uint8_t>((width + 7) / 8 * height, 0)};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            if (black(x, y))
                page.bits[y * page.rowBytes() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return page;
}

// Rows of runs of random lengths up to `longest`, starting black or white.
Page runs(std::size_t width, std::size_t height, std::size_t longest, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<bool> pixels(width * height);
    for (std::size_t y = 0; y < height; ++y)
    {
        bool colour = random() % 2;
        for (std::size_t x = 0; x < width;)
        {
            const std::size_t length = 1 + random() % longest;
            for (std::size_t i = 0; i < length && x < width; ++i, ++x)
                pixels[y * width + x] = colour;
            colour = !colour;
        }
    }
    return drawn(width, height, [&](std::size_t x, std::size_t y) { return bool(pixels[y * width + x]); });
}

// Lines of text-like strokes, as a scanned letter.
Page text(std::size_t width, std::size_t height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<bool> pixels(width * height);
    const auto fill = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
        for (std::size_t y = y0; y < std::min(y1, height); ++y)
            for (std::size_t x = x0; x < std::min(x1, width); ++x)
                pixels[y * width + x] = true;
    };
    for (std::size_t top = 4; top + 20 < height; top += 23)
        for (std::size_t x = 3; x + 20 < width;)
        {
            const std::size_t glyph = 5 + random() % 11;
            fill(x, top, x + 2, top + 16);
            fill(x, top + 7 + random() % 3, x + glyph, top + 9 + random() % 2);
            if (random() % 2)
                fill(x + glyph - 2, top + random() % 6, x + glyph, top + 16);
            x += glyph + 3 + (random() % 6 == 0 ? 9 : 0);
        }
    return drawn(width, height, [&](std::size_t x, std::size_t y) { return bool(pixels[y * width + x]); });
}

// The pixels of the checked rows' changes.
std::vector<std::uint8_t> pixelsOf(const Group4Changes& changes, std::size_t width, std::size_t height)
{
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<std::uint8_t> bits(rowBytes * height, 0);
    std::size_t at = 0;
    for (std::size_t y = 0; y < height && y < changes.rowEnds.size(); ++y)
    {
        std::size_t from = 0;
        bool black = false;
        for (; at < changes.rowEnds[y]; ++at)
        {
            const std::size_t to = changes.positions[at];
            for (std::size_t x = from; x < to && x < width; ++x)
                if (black)
                    bits[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            from = to;
            black = !black;
        }
    }
    return bits;
}

// libtiff's pixels of the data, when it decodes them without a word; the
// bits after the width cleared.
std::optional<std::vector<std::uint8_t>> libtiffPixels(const std::vector<std::uint8_t>& data, std::size_t width,
                                                       std::size_t height)
{
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<std::uint8_t> bits(rowBytes * height, 0);
    if (!platform::decodeGroup4(data.data(), data.size(), width, height, bits.data()))
        return std::nullopt;
    for (std::size_t y = 0; width % 8 && y < height; ++y)
        bits[y * rowBytes + rowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    return bits;
}

// Whether the check accepts the data; what it accepts libtiff must decode
// cleanly to the same pixels.
bool acceptedAsLibtiffReadsIt(const std::vector<std::uint8_t>& data, std::size_t width, std::size_t height)
{
    Group4Changes changes;
    if (!checkGroup4(data.data(), data.size(), width, height, &changes))
        return false;
    const auto decoded = libtiffPixels(data, width, height);
    EXPECT_TRUE(decoded) << "accepted data libtiff does not decode cleanly";
    if (decoded)
    {
        EXPECT_TRUE(pixelsOf(changes, width, height) == *decoded) << "accepted data decodes to other pixels";
    }
    return true;
}
} // namespace

TEST(Group4Check, FollowsWhatLibtiffCodesToItsPixels)
{
    const struct
    {
        const char* name;
        Page page;
    } cases[] = {
        {"text", text(613, 211, 3)},
        {"short runs (vertical and horizontal modes)", runs(301, 97, 9, 1)},
        {"runs up to 3000 (make-up codes, the long ones repeated)", runs(7001, 23, 3000, 2)},
        {"noise", drawn(64, 48, [](std::size_t x, std::size_t y) { return (x * 7919 + y * 104729) % 11 < 5; })},
        {"stripes moving 3 left to 3 right a row",
         drawn(200, 60, [](std::size_t x, std::size_t y) { return ((x + 60 * 3 + (y % 7) * 3 - 9) / 5) % 3 == 0; })},
        {"short marks under long ones (pass mode)",
         drawn(120, 40,
               [](std::size_t x, std::size_t y) { return y % 2 ? (x % 30) < 4 : (x % 30) > 10 && (x % 30) < 20; })},
        {"all black", drawn(77, 9, [](std::size_t, std::size_t) { return true; })},
        {"all white", drawn(77, 9, [](std::size_t, std::size_t) { return false; })},
        {"alternate pixels", drawn(33, 9, [](std::size_t x, std::size_t y) { return (x + y) % 2 == 0; })},
        {"one pixel wide", drawn(1, 17, [](std::size_t, std::size_t y) { return y % 3 == 0; })},
        {"seven wide", drawn(7, 17, [](std::size_t x, std::size_t y) { return x == y % 7; })},
        {"nine wide, black edges", drawn(9, 17, [](std::size_t x, std::size_t) { return x == 0 || x == 8; })},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> data = c.page.coded();
        Group4Changes changes;
        ASSERT_TRUE(checkGroup4(data.data(), data.size(), c.page.width, c.page.height, &changes));
        EXPECT_EQ(changes.rowEnds.size(), c.page.height);
        EXPECT_TRUE(pixelsOf(changes, c.page.width, c.page.height) == c.page.bits);
        // A strip of fewer rows is the start of the same data.
        EXPECT_TRUE(checkGroup4(data.data(), data.size(), c.page.width, c.page.height / 2 + 1));
    }
}

TEST(Group4Check, RefusesDataLibtiffDoesNotDecodeCleanly)
{
    const Page page = text(150, 70, 5);
    const std::vector<std::uint8_t> data = page.coded();
    ASSERT_TRUE(checkGroup4(data.data(), data.size(), page.width, page.height));
    const auto cut = [&](std::size_t bytes) { return std::vector<std::uint8_t>(data.begin(), data.begin() + bytes); };
    // The end of block after the last row, and no more.
    const std::size_t blockEnd = data.size() - 3;
    std::vector<std::uint8_t> uncompressed = data;
    uncompressed[0] = 0x03; // 0000001 111: uncompressed mode at the first row
    uncompressed[1] = 0xFF;
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> data;
        std::size_t width, height;
    } refused[] = {
        {"cut short", cut(data.size() / 2), page.width, page.height},
        {"a row more than coded", data, page.width, page.height + 1},
        {"zeros", std::vector<std::uint8_t>(data.size(), 0), page.width, page.height},
        {"uncompressed mode", uncompressed, page.width, page.height},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(checkGroup4(c.data.data(), c.data.size(), c.width, c.height));
        EXPECT_FALSE(libtiffPixels(c.data, c.width, c.height));
    }
    // The last row's last code cut: libtiff may complete it with zeros, the
    // check does not.
    const std::vector<std::uint8_t> lastRowCut = cut(blockEnd - 1);
    EXPECT_FALSE(checkGroup4(lastRowCut.data(), lastRowCut.size(), page.width, page.height));
    // Bytes after the last row are not read, by either.
    std::vector<std::uint8_t> longer = cut(blockEnd);
    longer.insert(longer.end(), {0x12, 0x34, 0x56});
    EXPECT_TRUE(acceptedAsLibtiffReadsIt(longer, page.width, page.height));
    EXPECT_TRUE(acceptedAsLibtiffReadsIt(cut(blockEnd), page.width, page.height));

    // Bits flipped anywhere, in text and in long runs: whatever the check
    // accepts libtiff decodes to the same pixels; both outcomes occur.
    for (const Page& source : {page, runs(301, 40, 700, 9)})
    {
        const std::vector<std::uint8_t> coded = source.coded();
        std::mt19937 random(7);
        int accepted = 0, refusedCount = 0;
        for (int round = 0; round < 3000; ++round)
        {
            std::vector<std::uint8_t> changed = coded;
            for (int flip = 0, flips = 1 + round % 3; flip < flips; ++flip)
            {
                const std::size_t bit = random() % (8 * changed.size());
                changed[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            }
            if (acceptedAsLibtiffReadsIt(changed, source.width, source.height))
                ++accepted;
            else
                ++refusedCount;
            if (::testing::Test::HasFailure())
                FAIL() << source.width << " wide, round " << round;
        }
        EXPECT_GT(accepted, 50);
        EXPECT_GT(refusedCount, 1000);
    }
}
