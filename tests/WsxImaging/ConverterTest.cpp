// Bitmaps to byte buffers and back, the bitonal buffer of a page, and the
// run lists made from packed rows.
#include "tests/WsxImaging/Fixtures.h"

#include "Platform/Imaging/Graphics/PixelRows.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/ImageRuns.h"
#include "WsxImaging/VexKelvara/RunLists.h"
#include "WsxImaging/WsxImageImpl.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

using namespace wsximaging;
using platform::PixelFormat;

namespace
{
// A page of block letters (strokes 4 pixels wide, dark 40-70) on grey paper
// that runs from 200 to 230 with some noise. `ink` tells the letters apart.
struct TextPage
{
    platform::BitmapRef bitmap;
    std::vector<bool> ink;
};

TextPage textOnGreyPaper(int width, int height)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-3, 3);
    TextPage page;
    page.ink.assign(std::size_t(width) * height, false);
    for (int top = 30; top + 28 < height - 20; top += 44)
        for (int left = 30; left + 20 < width - 20; left += 30)
        {
            const int letter = (left / 30 + top / 44) % 3;
            for (int y = 0; y < 28; ++y)
                for (int x = 0; x < 20; ++x)
                {
                    const bool frame = x < 4 || x >= 16 || y < 4 || y >= 24;
                    const bool bar = y >= 12 && y < 16;
                    const bool stroke = letter == 0 ? frame : letter == 1 ? (x < 4 || bar) : (frame && x < 16) || bar;
                    if (stroke)
                        page.ink[std::size_t(top + y) * width + left + x] = true;
                }
        }
    std::vector<std::uint8_t> pixels(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const std::size_t i = std::size_t(y) * width + x;
            const int paper = 200 + 30 * (x + y) / (width + height) + noise(random);
            pixels[i] = static_cast<std::uint8_t>(page.ink[i] ? 40 + 10 * ((x + y) % 4) : std::clamp(paper, 200, 230));
        }
    page.bitmap = ImageConverter::createGrayCGImage(std::move(pixels), width, height);
    return page;
}
} // namespace

TEST(ImageConverter, PacksExactWhiteAsSetBits)
{
    // Width 10: pixels 8 and 9 are bits 7 and 6 of the second byte; 254 packs as clear.
    std::vector<std::uint8_t> row = {255, 0, 255, 254, 0, 0, 0, 0, 255, 255};
    compactBinaryFrom8BitTo1Bit(10, 1, row.data());
    EXPECT_EQ(row[0], 0xA0);
    EXPECT_EQ(row[1], 0xC0);

    const std::vector<std::uint8_t> packed = {0xF0, 0xAA, 0x0F, 0x55};
    // Rows of 2 bytes of which the first holds the 8 pixels.
    const std::vector<std::uint8_t> gray = ImageConverter::binaryImage2Gray(packed, 8, 2, 2);
    EXPECT_EQ(gray, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255}));
    EXPECT_THROW(ImageConverter::binaryImage2Gray(packed, 8, 3, 2), std::invalid_argument);
}

TEST(ImageConverter, BinaryBufferOfPlainPages)
{
    // All white, width not a multiple of 8: set bits but the row padding.
    const auto white =
        fixtures::makeBitmap(13, 120, PixelFormat::Gray8, [](std::size_t, std::size_t, std::uint8_t* p) { *p = 255; });
    const auto packed = ImageConverter::convertImageToBinaryBuffer(white, false, true);
    ASSERT_EQ(packed.size(), 2u * 120);
    EXPECT_EQ(packed[0], 0xFF);
    EXPECT_EQ(packed[1], 0xF8);
    // Inverted, a dark page comes back with a set bit for each dark pixel.
    const auto dark = fixtures::makeBitmap(16, 120, PixelFormat::RGB24,
                                           [](std::size_t, std::size_t, std::uint8_t* p) { p[0] = p[1] = p[2] = 20; });
    const auto inverted = ImageConverter::convertImageToBinaryBuffer(dark, true, true);
    EXPECT_EQ(inverted[0], 0xFF);
    EXPECT_EQ(inverted[1], 0xFF);
}

TEST(ImageConverter, TextOnGreyPaperStaysBlackOnWhite)
{
    const TextPage page = textOnGreyPaper(600, 800);
    const std::vector<std::uint8_t> binary = ImageConverter::convertImageToBinaryBuffer(page.bitmap, false, false);
    ASSERT_EQ(binary.size(), page.ink.size());
    std::size_t inkWhite = 0, paperBlack = 0, inkCount = 0;
    for (std::size_t i = 0; i < binary.size(); ++i)
    {
        ASSERT_TRUE(binary[i] == 0 || binary[i] == 255);
        if (page.ink[i])
            ++inkCount, inkWhite += binary[i] == 255;
        else
            paperBlack += binary[i] == 0;
    }
    EXPECT_GT(inkCount, 10000u);
    EXPECT_EQ(inkWhite, 0u);
    EXPECT_EQ(paperBlack, 0u);

    // Ink runs of the page: exactly the letters.
    WsxImageImpl image(page.bitmap, 0, 0, false, 300, 300);
    const auto runs = image.getImageAsRuns(true);
    std::size_t runPixels = 0;
    for (const auto& row : runs)
        for (std::size_t k = 2; k + 1 < row.size() - 1; k += 2)
            runPixels += row[k + 1] - row[k];
    EXPECT_EQ(runPixels, inkCount);
}

TEST(ImageConverter, GreyContextAndBitmapsOfBuffers)
{
    const auto rgb = fixtures::rgbPattern(9, 4);
    auto context = ImageConverter::createGrayImageContextFromCGImage(rgb);
    ASSERT_EQ(context->getBytesPerRow(), 9u);
    const std::uint8_t* p = rgb->getRow(2) + 3 * 5;
    EXPECT_EQ(context->getData()[2 * 9 + 5], platform::grayOf(p[0], p[1], p[2]));
    // RGB contexts hold 32-bit pixels, the fourth byte unused.
    auto rgbContext =
        ImageConverter::createCompatibleBitmapContext(nullptr, 9, 4, 1, platform::ColorSpace::createDeviceRGB());
    EXPECT_EQ(rgbContext->getBytesPerRow(), 36u);
    // Bitmaps of buffers laid out as those contexts: grey rows of width
    // bytes, RGB rows of 32-bit pixels whose fourth byte is not read.
    const std::uint8_t grey[6] = {0, 40, 80, 120, 160, 255};
    const auto greyBitmap = ImageConverter::createCGImage(grey, 3, 2, 8, platform::ColorSpace::createDeviceGray());
    ASSERT_EQ(greyBitmap->getWidth(), 3u);
    ASSERT_EQ(greyBitmap->getHeight(), 2u);
    EXPECT_EQ(greyBitmap->getRow(1)[1], 160);
    const std::uint8_t rgbPixels[16] = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 200, 210, 220, 0};
    const auto rgbBitmap = ImageConverter::createCGImage(rgbPixels, 2, 2, 8, platform::ColorSpace::createDeviceRGB());
    std::uint8_t rgba[4];
    platform::PixelRowReader(*rgbBitmap).read(1, 1, 1, platform::RowLayout::RGBA32, rgba);
    EXPECT_EQ((std::array<std::uint8_t, 4>{rgba[0], rgba[1], rgba[2], rgba[3]}),
              (std::array<std::uint8_t, 4>{200, 210, 220, 255}));
    EXPECT_THROW(ImageConverter::getCGImage(nullptr), std::bad_cast);
}

TEST(RunLists, EncodesRowsAsTheFormatSays)
{
    struct Case
    {
        std::vector<std::uint8_t> row;
        std::size_t width;
        std::vector<std::uint32_t> positions;
    };
    const Case cases[] = {
        {{0x00, 0x00}, 16, {16}},
        {{0xFF, 0xFF}, 16, {0, 16}},
        {{0xFF, 0x00}, 16, {0, 8, 16}},
        {{0x80, 0x01}, 16, {0, 1, 15, 16}},
        {{0x18, 0x00}, 16, {3, 5, 16}},
        {{0x7E}, 8, {1, 7, 8}},
        {{0x7E}, 6, {1, 6}},
        {{0xAA, 0x55}, 16, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16}},
        {std::vector<std::uint8_t>(20, 0xFF), 160, {0, 160}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 160, {79, 88, 160}},
    };
    for (const Case& c : cases)
    {
        const std::vector<std::uint8_t> before = c.row;
        const auto lists = ImageConverter::binaryImage2Runs(c.row, c.width);
        ASSERT_EQ(lists.size(), 1u);
        std::vector<std::uint32_t> expected = {static_cast<std::uint32_t>(4 * (c.positions.size() + 2)), 0};
        expected.insert(expected.end(), c.positions.begin(), c.positions.end());
        expected.push_back(kRunListEnd32);
        EXPECT_EQ(lists[0], expected) << "width " << c.width;
        EXPECT_EQ(c.row, before);
    }
    EXPECT_EQ(runLengthTables()[0][0x18], 3);
    EXPECT_EQ(runLengthTables()[2][0x18], 3);
    EXPECT_EQ(runLengthTables()[3][0xA5], 2);
    EXPECT_EQ(runLengthTables()[1][0xFF], 0);
}

TEST(RunLists, RowsAndColumnsAgreeWithAPixelByPixelReading)
{
    // Random pages of every width around the 64-pixel words, sparse and
    // dense; the columns are read from the bottom up.
    std::mt19937 random(11);
    for (std::size_t width : {1u, 7u, 8u, 63u, 64u, 65u, 130u, 257u})
        for (double density : {0.05, 0.5, 0.95})
        {
            const std::size_t height = 1 + random() % 40, rowBytes = (width + 7) / 8;
            std::bernoulli_distribution set(density);
            std::vector<std::uint8_t> packed(rowBytes * height);
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x)
                    if (set(random))
                        packed[y * rowBytes + x / 8] |= std::uint8_t(0x80 >> (x % 8));
            const auto bit = [&](std::size_t x, std::size_t y) {
                return (packed[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
            };
            // The list of a line of `n` pixels read by `pixel`.
            const auto expectedList = [](std::size_t n, const std::function<int(std::size_t)>& pixel) {
                std::vector<std::uint32_t> list = {0, 0};
                int before = 0;
                for (std::size_t i = 0; i < n; ++i)
                    if (pixel(i) != before)
                        list.push_back(std::uint32_t(i)), before = pixel(i);
                list.push_back(std::uint32_t(n));
                list.push_back(kRunListEnd32);
                list[0] = std::uint32_t(4 * (list.size() - 1));
                return list;
            };
            const auto rows = ImageConverter::binaryImage2Runs(packed, width);
            const auto columns = ImageConverter::binaryImage2ColumnRuns(packed, width, height);
            ASSERT_EQ(rows.size(), height);
            ASSERT_EQ(columns.size(), width);
            for (std::size_t y = 0; y < height; ++y)
            {
                ASSERT_EQ(rows[y], expectedList(width, [&](std::size_t x) { return bit(x, y); })) << width << " " << y;
            }
            for (std::size_t x = 0; x < width; ++x)
            {
                ASSERT_EQ(columns[x], expectedList(height, [&](std::size_t i) { return bit(x, height - 1 - i); }))
                    << width << " column " << x;
            }
        }
}

TEST(RunLists, SixteenBitListsAndImageRuns)
{
    const std::vector<std::uint32_t> row = {20, 0, 3, 5, 16, kRunListEnd32};
    ImageRuns runs(16, 1, 300, 300, {row}, {});
    std::uint16_t* narrow = GetRuns(&runs, 0, VEX_RUNS_ROWS)[0];
    EXPECT_EQ(std::vector<std::uint16_t>(narrow, narrow + 5), (std::vector<std::uint16_t>{8, 3, 5, 16, 0xFFFF}));
    EXPECT_EQ(GetRuns(&runs, 0, VEX_RUNS_ROWS), GetRuns(&runs, 0, VEX_RUNS_ROWS));
    EXPECT_EQ(GetRuns32(&runs, 0, VEX_RUNS_ROWS)[0][2], 3u);
    EXPECT_THROW(ImageRuns(40000, 10, 300, 300, {}, {}), std::invalid_argument);
}
