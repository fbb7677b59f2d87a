// Packed rows: complemented rows keep their padding clear and leave the
// bytes between rows alone, on widths around byte and SIMD-step edges and
// on rows that are contiguous or further apart; a white-padded copy sets
// exactly the bits right of the width.
#include "Platform/Imaging/Graphics/PackedBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace platform;

namespace
{
bool bitAt(const std::uint8_t* row, std::size_t x)
{
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Rows of varied bits (no run of equal bytes), padding bits and the bytes
// after each row set, so that a clear or a stray write shows.
std::vector<std::uint8_t> noisyRows(std::size_t bytesPerRow, std::size_t height)
{
    std::vector<std::uint8_t> rows(bytesPerRow * height);
    std::uint32_t state = 0x9E3779B9u;
    for (auto& byte : rows)
    {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return rows;
}

const std::size_t kWidths[] = {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 511, 512, 513, 519, 520, 1000};
} // namespace

TEST(PackedBits, PixelAndPaddingBitsSplitTheLastByte)
{
    for (std::size_t width : kWidths)
    {
        SCOPED_TRACE(width);
        const std::size_t used = width % 8 == 0 ? 8 : width % 8;
        for (std::size_t bit = 0; bit < 8; ++bit)
        {
            const bool pixel = (packedPixelBits(width) >> (7 - bit)) & 1;
            EXPECT_EQ(pixel, bit < used);
            EXPECT_NE(pixel, bool((packedPaddingBits(width) >> (7 - bit)) & 1));
        }
    }
}

TEST(PackedBits, ComplementedRowsClearPaddingAndKeepTheBytesAfter)
{
    for (std::size_t width : kWidths)
        for (std::size_t extra : {0, 3})
        {
            SCOPED_TRACE(testing::Message() << "width " << width << ", extra bytes " << extra);
            const std::size_t height = 5, bytes = (width + 7) / 8, stride = bytes + extra;
            const std::vector<std::uint8_t> before = noisyRows(stride, height);
            std::vector<std::uint8_t> rows = before;
            complementPackedRows(rows.data(), width, height, stride);
            for (std::size_t y = 0; y < height; ++y)
            {
                const std::uint8_t* was = before.data() + y * stride;
                const std::uint8_t* now = rows.data() + y * stride;
                for (std::size_t x = 0; x < width; ++x)
                {
                    ASSERT_NE(bitAt(now, x), bitAt(was, x)) << "row " << y << ", pixel " << x;
                }
                for (std::size_t x = width; x < bytes * 8; ++x)
                {
                    ASSERT_FALSE(bitAt(now, x)) << "row " << y << ", padding bit " << x;
                }
                for (std::size_t b = bytes; b < stride; ++b)
                {
                    ASSERT_EQ(now[b], was[b]) << "row " << y << ", byte after the row " << b;
                }
            }

            // The one-row form into another buffer agrees with the in-place one.
            std::vector<std::uint8_t> single(bytes);
            complementPackedRow(before.data(), single.data(), width);
            EXPECT_TRUE(std::equal(single.begin(), single.end(), rows.begin()));
        }
}

TEST(PackedBits, WhitePaddedCopyKeepsPixelsAndWhitensTheRest)
{
    for (std::size_t width : kWidths)
    {
        SCOPED_TRACE(width);
        const std::size_t bytes = (width + 7) / 8, outBytes = bytes + 4;
        std::vector<std::uint8_t> in(bytes);
        for (std::size_t b = 0; b < bytes; ++b)
            in[b] = static_cast<std::uint8_t>(b % 2 ? 0x00 : 0x5A); // the padding bits of a 0x00 byte are clear
        std::vector<std::uint8_t> out(outBytes, 0x00);
        copyPackedRowWhitePadded(in.data(), width, out.data(), outBytes);
        for (std::size_t x = 0; x < width; ++x)
        {
            ASSERT_EQ(bitAt(out.data(), x), bitAt(in.data(), x)) << "pixel " << x;
        }
        for (std::size_t x = width; x < outBytes * 8; ++x)
        {
            ASSERT_TRUE(bitAt(out.data(), x)) << "bit " << x;
        }
    }
}
