// The image model: colour formats of bitmap layouts, descriptions shared
// between holders, locked pixel copies and run lists.
#include "tests/WsxImaging/Fixtures.h"

#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

using namespace wsximaging;

TEST(ImageModel, ColorFormatFollowsTheBitmapLayout)
{
    using platform::PixelFormat;
    const auto palette2 = platform::ColorSpace::createIndexed({{255, 0, 0}, {0, 0, 255}});
    struct Case
    {
        const char* name;
        platform::BitmapRef bitmap;
        bool isBinary;
        ColorFormat expected;
    };
    const auto any = [](std::size_t, std::size_t, std::uint8_t*) {};
    const std::vector<Case> cases = {
        {"RGB with alpha", fixtures::makeBitmap(4, 3, PixelFormat::RGBA32, any), false, {4, 8, 3}},
        {"premultiplied BGRA", fixtures::makeBitmap(4, 3, PixelFormat::BGRA32Premultiplied, any), false, {4, 8, 3}},
        {"RGB", fixtures::makeBitmap(4, 3, PixelFormat::RGB24, any), false, {4, 8, 3}},
        {"8-bit grey", fixtures::makeBitmap(4, 3, PixelFormat::Gray8, any), false, {0, 8, 1}},
        {"8-bit grey marked binary", fixtures::makeBitmap(4, 3, PixelFormat::Gray8, any), true, {0, 1, 1}},
        {"1-bit grey", fixtures::makeBitmap(4, 3, PixelFormat::Gray1, any), false, {0, 1, 1}},
        {"1-bit palette", fixtures::makeBitmap(4, 3, PixelFormat::Indexed1, any, palette2), false, {3, 1, 1}},
        {"8-bit palette", fixtures::makeBitmap(4, 3, PixelFormat::Indexed8, any, palette2), true, {3, 8, 1}},
    };
    for (const Case& c : cases)
    {
        WsxImageImpl image(c.bitmap, 196608, 5, c.isBinary, 300, 200);
        EXPECT_EQ(*image.getImageInfo()->colorFormat, c.expected) << c.name;
    }
}

TEST(ImageModel, ImageInfoEqualityAndConstructorOrder)
{
    // The constructor takes the file type first, the members hold compression first.
    ImageInfo info(196608, 4, 10, 20, 300, 200, std::make_shared<ColorFormat>(0, 1, 1));
    EXPECT_EQ(info.fileType, 196608);
    EXPECT_EQ(info.compression, 4);
    ImageInfo same(196608, 4, 10, 20, 300, 200, std::make_shared<ColorFormat>(0, 1, 1));
    EXPECT_TRUE(info == same);
    ImageInfo otherBits(196608, 4, 10, 20, 300, 200, std::make_shared<ColorFormat>(0, 8, 1));
    EXPECT_FALSE(info == otherBits);
    ImageInfo swappedResolution(196608, 4, 10, 20, 200, 300, std::make_shared<ColorFormat>(0, 1, 1));
    EXPECT_FALSE(info == swappedResolution);
    const ImageInfo empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(*empty.colorFormat, ColorFormat(0, 0, 0));
}

TEST(ImageModel, RefusesAnEmptyBitmap)
{
    EXPECT_THROW(WsxImageImpl(nullptr, 0, 0, false, 0, 0), std::invalid_argument);
}

TEST(ImageModel, LockedDataIsACopyOfThePixels)
{
    const auto bitmap = fixtures::grayRamp(13, 5);
    WsxImageImpl image(bitmap, 0, 0, false, 0, 0);
    EXPECT_EQ(image.getDataLength(), 0);
    const std::uint8_t* data = image.lockData();
    ASSERT_EQ(image.getDataLength(), static_cast<std::int64_t>(5 * image.getBytesPerRow()));
    EXPECT_EQ(platform::PixelBuffer(data, data + image.getDataLength()), bitmap->copyData());
    image.unlockData();
    EXPECT_EQ(image.getDataLength(), 0);
}

TEST(ImageModel, AppendRecordsFileTypeAndCompressionInTheSharedInfo)
{
    fixtures::TempDir dir;
    auto image = std::make_shared<WsxImageImpl>(fixtures::bitonalChecker(), 720896, 6, false, 300, 300);
    const std::shared_ptr<ImageInfo> heldElsewhere = image->getImageInfo();
    auto storage = WsxImageStorage::create(dir.file("a.tif"), FileTypeNone, 1);
    storage->append(image, CompressionDefault);
    // The holder sees the change: file type 0 stays 0, Group 4 for a bitonal page.
    EXPECT_EQ(heldElsewhere->fileType, 0);
    EXPECT_EQ(heldElsewhere->compression, 4);
    EXPECT_EQ(heldElsewhere.get(), image->getImageInfo().get());
}

TEST(ImageModel, RunsOfTheInkOfAPage)
{
    // White page of 150 x 120 with a black bar over columns 20..59 of rows 10..29.
    const auto page =
        fixtures::makeBitmap(150, 120, platform::PixelFormat::Gray8, [](std::size_t x, std::size_t y, std::uint8_t* p) {
            *p = (x >= 20 && x < 60 && y >= 10 && y < 30) ? 0 : 255;
        });
    WsxImageImpl image(page, 0, 0, false, 300, 300);
    const auto ink = image.getImageAsRuns(true);
    ASSERT_EQ(ink.size(), 120u);
    EXPECT_EQ(ink[15], (std::vector<std::uint32_t>{20, 0, 20, 60, 150, 0xFFFFFFFF}));
    EXPECT_EQ(ink[5], (std::vector<std::uint32_t>{12, 0, 150, 0xFFFFFFFF}));
    const auto paper = image.getImageAsRuns(false);
    EXPECT_EQ(paper[15], (std::vector<std::uint32_t>{24, 0, 0, 20, 60, 150, 0xFFFFFFFF}));
}
