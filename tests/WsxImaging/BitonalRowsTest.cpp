// The direct road for pages that are bitonal already: 1-bit and 8-bit grey
// pages of 0 and 255 keep their pixels, packed as they are, for the library's
// bitonal buffer (plain and inverted) and for the engine's rows; pages with
// grey take the binarisation.
#include "tests/WsxImaging/Fixtures.h"

#include "Imvora/RawImage.h"
#include "WsxImaging/BitonalRows.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/WsxImageImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace wsximaging;
using platform::PixelFormat;

namespace
{
/// The binarisation of a page the long way: grey bytes, the library's
/// threshold and hole filling, packed (unused bits 0).
std::vector<std::uint8_t> binarisedTheLongWay(const platform::BitmapRef& bitmap)
{
    std::vector<std::uint8_t> grey = ImageConverter::convertImageToGrayBuffer(bitmap);
    const int width = int(bitmap->getWidth()), height = int(bitmap->getHeight());
    imvora::RawImage raw(width, height, 1, grey.data());
    raw.adaptiveThresholdScaledKernel(29, 6, true);
    std::memcpy(grey.data(), raw.data(), grey.size());
    compactBinaryFrom8BitTo1Bit(std::size_t(width), std::size_t(height), grey.data());
    grey.resize(std::size_t(height) * ((std::size_t(width) + 7) / 8));
    return grey;
}

/// A page of black pixels at `density` (fixed seed): at 0.6 and above most
/// white pixels sit in holes that a binarisation would fill.
std::function<bool(std::size_t, std::size_t)> noise(std::size_t width, double density, unsigned seed)
{
    auto black = std::make_shared<std::vector<bool>>();
    std::mt19937 random(seed);
    std::bernoulli_distribution draw(density);
    for (std::size_t i = 0; i < width * 400; ++i)
        black->push_back(draw(random));
    return [black, width](std::size_t x, std::size_t y) { return (*black)[y * width + x]; };
}

struct BitonalCase
{
    const char* name;
    std::size_t width, height;
    double density;
};

/// The case's pixels as 1-bit grey (padding bits of each row set to garbage)
/// and as 8-bit grey of 0 and 255 with rows wider than the page.
std::pair<platform::BitmapRef, platform::BitmapRef> bothLayouts(const BitonalCase& c)
{
    const auto black = noise(c.width, c.density, unsigned(c.width * 31 + c.height));
    const std::size_t packedRow = (c.width + 7) / 8, greyRow = c.width + 5;
    auto bits = std::make_shared<platform::PixelBuffer>(packedRow * c.height, 0);
    auto grey = std::make_shared<platform::PixelBuffer>(greyRow * c.height, 77); // the row ends stay 77
    for (std::size_t y = 0; y < c.height; ++y)
    {
        for (std::size_t x = 0; x < c.width; ++x)
        {
            if (!black(x, y))
                (*bits)[y * packedRow + x / 8] |= std::uint8_t(0x80 >> (x % 8));
            (*grey)[y * greyRow + x] = black(x, y) ? 0 : 255;
        }
        if (c.width % 8)
            (*bits)[y * packedRow + packedRow - 1] |= std::uint8_t(y % 2 ? 0x55 : 0xFF) >> (c.width % 8);
    }
    return {platform::Bitmap::create(c.width, c.height, PixelFormat::Gray1, packedRow, bits),
            platform::Bitmap::create(c.width, c.height, PixelFormat::Gray8, greyRow, grey)};
}

const BitonalCase kCases[] = {
    {"one pixel", 1, 1, 0.5},       {"two columns", 2, 9, 0.7},    {"three by three", 3, 3, 0.9},
    {"narrow, holes", 9, 40, 0.75}, {"odd width", 37, 23, 0.5},    {"dense", 130, 101, 0.8},
    {"sparse", 200, 120, 0.1},      {"whole bytes", 64, 64, 0.65}, {"long row", 1003, 7, 0.7},
};
} // namespace

TEST(BitonalRows, BitonalPagesKeepTheirPixels)
{
    for (const BitonalCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const auto black = noise(c.width, c.density, unsigned(c.width * 31 + c.height));
        const std::size_t packedRow = (c.width + 7) / 8;
        // The pixels packed, set bit white, unused bits 0; and complemented.
        std::vector<std::uint8_t> expected(packedRow * c.height, 0), inverted(packedRow * c.height, 0);
        for (std::size_t y = 0; y < c.height; ++y)
            for (std::size_t x = 0; x < c.width; ++x)
                (black(x, y) ? inverted : expected)[y * packedRow + x / 8] |= std::uint8_t(0x80 >> (x % 8));
        const auto [oneBit, eightBit] = bothLayouts(c);
        for (const auto& bitmap : {oneBit, eightBit})
        {
            EXPECT_EQ(ImageConverter::convertImageToBinaryBuffer(bitmap, false, true), expected);
            EXPECT_EQ(ImageConverter::convertImageToBinaryBuffer(bitmap, true, true), inverted);
            EXPECT_EQ(ImageConverter::convertImageToInkBuffer(bitmap), inverted);
            // Unpacked: grey bytes of 0 and 255, as the page holds them.
            const std::vector<std::uint8_t> grey = ImageConverter::convertImageToBinaryBuffer(bitmap, false, false);
            ASSERT_EQ(grey.size(), c.width * c.height);
            for (std::size_t i = 0; i < grey.size(); ++i)
            {
                ASSERT_EQ(grey[i], black(i % c.width, i / c.width) ? 0 : 255) << i;
            }
        }

        // The engine's rows: the same bits, an even byte count, white padding.
        const std::size_t engineRow = packedRow + packedRow % 2;
        const auto padding = std::uint8_t(c.width % 8 ? 0xFF >> (c.width % 8) : 0);
        for (const auto& bitmap : {oneBit, eightBit})
        {
            const auto page = std::make_shared<WsxImageImpl>(bitmap, 0, 0, true, 300, 300);
            const auto engine = KelvaraImageConverter::ConvertFromWsxImage(page);
            std::vector<std::uint8_t> rows;
            {
                KelvaraLib::Session session;
                ASSERT_EQ(std::size_t(engine->GetBytesPerRow()), engineRow);
                rows = engine->GetImageData();
            }
            for (std::size_t y = 0; y < c.height; ++y)
            {
                const std::uint8_t* row = rows.data() + y * engineRow;
                const std::uint8_t* want = expected.data() + y * packedRow;
                ASSERT_EQ(std::memcmp(row, want, packedRow - 1), 0) << "row " << y;
                ASSERT_EQ(row[packedRow - 1], want[packedRow - 1] | padding) << "row " << y;
                if (engineRow > packedRow)
                {
                    ASSERT_EQ(row[packedRow], 0xFF) << "row " << y;
                }
            }
            // And back: the engine's rows become the page's own, pixel for pixel.
            const auto backPage = KelvaraImageConverter::ConvertToWsxImage(engine);
            const platform::Bitmap& back = *std::dynamic_pointer_cast<WsxImageImpl>(backPage)->getBitmap();
            ASSERT_EQ(back.getFormat(), PixelFormat::Gray1);
            for (std::size_t y = 0; y < c.height; ++y)
            {
                ASSERT_EQ(std::memcmp(back.getRow(y), rows.data() + y * engineRow, engineRow), 0) << "row " << y;
            }
        }
    }
}

TEST(BitonalRows, GreyPagesTakeTheThreshold)
{
    // One grey value anywhere sends the page through the threshold and the
    // hole filling: the direct road gives up and leaves the bits to the
    // binarisation.
    const auto grey =
        fixtures::makeBitmap(120, 110, PixelFormat::Gray8, [](std::size_t x, std::size_t y, std::uint8_t* p) {
            *p = (x / 10 + y / 10) % 2 ? 255 : 0;
            if (x == 117 && y == 109)
                *p = 128;
        });
    std::vector<std::uint8_t> rows(16 * 110);
    EXPECT_FALSE(packBitonalRows(*grey, rows.data(), 16));
    EXPECT_FALSE(packBitonalRows(*fixtures::rgbPattern(), rows.data(), 16));
    EXPECT_EQ(ImageConverter::convertImageToBinaryBuffer(grey, false, true), binarisedTheLongWay(grey));
    // Ink is the binarised page complemented, not the inverted page binarised.
    std::vector<std::uint8_t> ink = binarisedTheLongWay(grey);
    for (std::uint8_t& byte : ink)
        byte = std::uint8_t(~byte); // 120 pixels: whole bytes, no unused bits
    EXPECT_EQ(ImageConverter::convertImageToInkBuffer(grey), ink);
}
