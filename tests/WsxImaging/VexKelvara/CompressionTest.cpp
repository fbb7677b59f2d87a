// The compression store: packet bytes, packing and unpacking images, the
// store's capacity, rectangles and the row cursor.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrCompression.h"

using namespace enginetest;

namespace
{
class CompressionTest : public EngineTest
{
};

std::vector<std::uint8_t> packRow(const std::vector<std::uint8_t>& row)
{
    std::vector<std::uint8_t> out(row.size() * 2 + 8);
    const std::uint8_t* end = CompRow(out.data(), row.data(), static_cast<int>(row.size()));
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

TEST_F(CompressionTest, RowsPackIntoWhiteBlackAndLiteralPackets)
{
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(packRow(Bytes(64, 0xFF)), (Bytes{0x7E, 0x42}));
    EXPECT_EQ(packRow(Bytes{0x12, 0x34, 0x00, 0x00}), (Bytes{0xC2, 0x12, 0x34, 0x82}));
    EXPECT_EQ(packRow(Bytes(8, 0x00)), (Bytes{0x88}));
    EXPECT_EQ(packRow(Bytes{0xFF, 0x00, 0xFF, 0xFF}), (Bytes{0xC2, 0xFF, 0x00, 0x42}));

    Bytes row(6, 0x55);
    const Bytes packed{0x00, 0x42, 0x3F, 0xC2, 0x12, 0x34, 0x82};
    ASSERT_EQ(DecompRow(row.data(), 6, packed.data(), packed.size()), 1);
    EXPECT_EQ(row, (Bytes{0xFF, 0xFF, 0x12, 0x34, 0x00, 0x00}));
    // A packet that would run past the row is refused.
    const Bytes tooLong{0x48};
    EXPECT_EQ(DecompRow(row.data(), 6, tooLong.data(), tooLong.size()), KVR_ERR_PARAM);
}

TEST_F(CompressionTest, PackedImagesComeBackWithWhitePaddingWhenOpened)
{
    const Picture picture = randomPicture(20, 37, 0.4, 8);
    Img image(newImage(picture));
    tag__IMAGE* record = IMGPTR(*image);
    std::fill(record->bits, record->bits + record->rowBytes * 37, 0x00); // dirty padding too
    ASSERT_EQ(ImageCompress(record), 1);
    ASSERT_NE(record->compSlot, 0);

    // The cursor reads the same rows from the block as from the pixels.
    std::vector<std::uint8_t> direct(record->bits, record->bits + record->rowBytes * 37);
    KvrFree(record->bits);
    record->bits = nullptr;
    tag_DECOMP cursor{};
    ASSERT_EQ(OpenDecomp(record, &cursor), 1);
    for (int r = 0; r < 37; ++r)
    {
        ASSERT_TRUE(std::equal(direct.begin() + r * 4, direct.begin() + r * 4 + 4, GetDecompRow(&cursor, r)));
    }
    EXPECT_EQ(CloseDecomp(&cursor), 1);

    // Reading an image that lives only in the store unpacks it.
    bool paddingWhite = false;
    const Picture back = readImage(*image, &paddingWhite);
    EXPECT_TRUE(paddingWhite);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 20; ++x)
        {
            ASSERT_TRUE(back.at(x, y)) << "the block held an all-black page";
        }
    // Writing drops the block.
    EXPECT_EQ(KVR_ImageInvert(*image), 1);
    EXPECT_EQ(record->compSlot, 0);
}

TEST_F(CompressionTest, AFullStoreLeavesTheImageUnpackedAndRectanglesAreClamped)
{
    const Picture picture = randomPicture(32, 10, 0.5, 9);
    std::vector<Img> images;
    for (int i = 0; i < kKvrCompSlots; ++i)
    {
        images.emplace_back(newImage(picture));
        ASSERT_EQ(ImageCompress(IMGPTR(*images.back())), 1);
        EXPECT_EQ(IMGPTR(*images.back())->compSlot, i + 1);
    }
    Img extra(newImage(picture));
    EXPECT_EQ(ImageCompress(IMGPTR(*extra)), 1);
    EXPECT_EQ(IMGPTR(*extra)->compSlot, 0);

    Img target(KVR_NewImageWH(64, 20));
    tag_RECT rect{8, 2, 500, 500};
    ASSERT_EQ(DecompressRect(IMGPTR(*target), 16, 5, 1, &rect), 1);
    EXPECT_EQ(rect.right, 31);
    EXPECT_EQ(rect.bottom, 9);
    const Picture copied = readImage(*target);
    for (int y = 2; y < 10; ++y)
        for (int x = 8; x < 32; ++x)
        {
            ASSERT_EQ(copied.at(x + 8, y + 3), picture.at(x, y));
        }
    tag_RECT negative{-8, 0, 5, 5};
    EXPECT_EQ(DecompressRect(IMGPTR(*target), 0, 0, 1, &negative), KVR_ERR_PARAM);
    EXPECT_EQ(DecompressRect(IMGPTR(*target), 0, 0, 0, &rect), KVR_ERR_PARAM);
}
} // namespace
