// Tables of the scanner layer and page turning: names of paper sizes,
// orientation codes, paper sizes that fit a scan area, resolutions offered by
// a range, turning a page by an orientation code, and the statuses and frame
// formats that come back from the SANE helper.
#include "DefaultCapture/TagConverter.h"
#include "Platform/Host/ImageCapture/PaperSizes.h"
#include "Platform/Host/ImageCapture/RawPage.h"
#include "Platform/Host/ImageCapture/SaneHelperProtocol.h"
#include "Platform/Host/ImageCapture/UnitModel.h"

#include <gtest/gtest.h>

using wsxscanning::TagConverter;

TEST(CaptureTables, PaperSizeNamesSkipTheCodesWithoutName)
{
    const auto& names = TagConverter::psps();
    EXPECT_EQ(72u, names.size());
    const std::vector<std::pair<int, std::string>> samples = {
        {0, "Default"},        {3, "US Letter"}, {7, "B6"},   {9, "US Ledger"}, {25, "10"},
        {53, "Business Card"}, {60, "E"},        {72, "110"}, {76, "135"},      {78, "LF"}};
    for (const auto& sample : samples)
    {
        EXPECT_EQ(sample.second, names.at(sample.first)) << sample.first;
    }
    for (int code : {8, 54, 55, 56, 57, 58, 59, 79})
    {
        EXPECT_EQ(0u, names.count(code)) << code;
    }
}

TEST(CaptureTables, OrientationChoicesFollowTheCodes)
{
    std::vector<int> choices;
    for (const auto& entry : TagConverter::ICEXIFOrientationType2Orientation())
        choices.push_back(entry.second);
    EXPECT_EQ((std::vector<int>{1, 5, 3, 7, 6, 4, 8, 2}), choices);
    int key = 0;
    EXPECT_TRUE(wsxscanning::value2key(TagConverter::PaperSource2ScanType(), 3, [&](int k) { key = k; }));
    EXPECT_EQ(3, key);
    EXPECT_FALSE(wsxscanning::value2key(TagConverter::PaperSource2ScanType(), 0, [](int) {}));
}

TEST(CaptureTables, OfferedPaperSizesFitTheScanArea)
{
    // 216 x 297 mm: A4 and US Letter fit, US Legal and A3 do not; film sizes never.
    const auto codes = platform::documentTypesFitting(216, 297);
    auto has = [&](int code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    EXPECT_EQ(0, codes.front());
    EXPECT_TRUE(has(1));
    EXPECT_TRUE(has(3));
    EXPECT_FALSE(has(4));
    EXPECT_FALSE(has(11));
    EXPECT_FALSE(has(72));
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
}

TEST(CaptureTables, RangesOfferTheUsualResolutionsOnTheirStep)
{
    EXPECT_EQ((std::vector<int>{75, 150, 300, 600}), platform::saneunit::resolutionsInRange(75, 600, 75));
    EXPECT_EQ((std::vector<int>{100, 200, 300, 400, 600}), platform::saneunit::resolutionsInRange(100, 600, 100));
    EXPECT_EQ((std::vector<int>{33}), platform::saneunit::resolutionsInRange(33, 47, 1)); // none usual: the least
}

namespace
{
// A 3 x 2 grey page with the pixel values 0..5, row by row.
platform::RawPage greyPage()
{
    platform::RawPage page;
    page.width = 3;
    page.height = 2;
    page.format = platform::PixelFormat::Gray8;
    page.bytesPerRow = 3;
    page.pixels = {0, 1, 2, 3, 4, 5};
    return page;
}
} // namespace

TEST(PageOrientation, TurnsAndMirrorsByTheCode)
{
    struct Case
    {
        int code;
        std::size_t width;
        std::vector<std::uint8_t> pixels;
    };
    const std::vector<Case> cases = {
        {1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}},
        {4, 3, {3, 4, 5, 0, 1, 2}}, {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}}, // a quarter turn clockwise
        {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}}, // a quarter turn anticlockwise
    };
    for (const auto& c : cases)
    {
        auto page = greyPage();
        platform::orientPage(page, c.code);
        EXPECT_EQ(c.width, page.width) << c.code;
        EXPECT_EQ(6 / c.width, page.height) << c.code;
        EXPECT_EQ(c.pixels, std::vector<std::uint8_t>(page.pixels.begin(), page.pixels.end())) << c.code;
    }
}

TEST(PageOrientation, KeepsOneBitPagesPackedWithWhitePadding)
{
    // 10 x 1, black (0) only at x = 0: after a half turn black is at x = 9.
    platform::RawPage page;
    page.width = 10;
    page.height = 1;
    page.format = platform::PixelFormat::Gray1;
    page.bytesPerRow = 2;
    page.pixels = {0x7F, 0xFF};
    platform::orientPage(page, 3);
    ASSERT_EQ(2u, page.bytesPerRow);
    EXPECT_EQ(0xFF, page.pixels[0]);
    EXPECT_EQ(0xBF, page.pixels[1]); // x = 9 black, padding bits white
}

// A backend whose peer broke off mid-answer may report any number as its
// status or frame format; the agent takes what SANE does not define as an
// I/O error instead of a value of the enumeration it cannot hold.
TEST(SaneWire, StatusesAndFrameFormatsOutsideSaneAreIoErrors)
{
    using platform::sanewire::statusFromWire;
    for (std::int32_t defined : {0, 5, 7, 9, 11, 12, 13})
    {
        EXPECT_EQ(defined, static_cast<std::int32_t>(statusFromWire(defined)));
    }
    for (std::int32_t undefined : {-1, 14, 255, 758848576})
    {
        EXPECT_EQ(SANE_STATUS_IO_ERROR, statusFromWire(undefined)) << undefined;
    }

    const struct
    {
        std::int32_t status, format, expectedStatus;
    } cases[] = {{SANE_STATUS_GOOD, SANE_FRAME_RGB, SANE_STATUS_GOOD},
                 {SANE_STATUS_GOOD, SANE_FRAME_BLUE, SANE_STATUS_GOOD},
                 {SANE_STATUS_GOOD, 5, SANE_STATUS_IO_ERROR},
                 {SANE_STATUS_GOOD, -3, SANE_STATUS_IO_ERROR},
                 {0x2D3B2D40, SANE_FRAME_GRAY, SANE_STATUS_IO_ERROR}};
    for (const auto& c : cases)
    {
        platform::sanewire::WireWriter out; // status, format, last frame, bytes a line, pixels a line, lines, depth
        out.i32(c.status).i32(c.format).i32(1).i32(10).i32(10).i32(7).i32(8);
        const auto& payload = out.payload();
        std::int32_t status = -1;
        const SANE_Parameters got = platform::sanewire::decodeParameters(payload, status);
        EXPECT_EQ(c.expectedStatus, status) << c.format;
        EXPECT_EQ(7, got.lines);
    }
}
