// The engine's image server and public entries: geometry, the image and
// region tables, byte transfers, file commands, the progress callback and
// the answers to missing records, bad parameters and bad handles; and a case
// for each engine function that nothing else calls.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrCompression.h"
#include "WsxImaging/VexKelvara/Sources/KvrLines.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"
#include "WsxImaging/VexKelvara/Sources/KvrSkew.h"

#include <functional>

using namespace enginetest;

namespace
{
class ImageServerTest : public EngineTest
{
};

TEST_F(ImageServerTest, NewImagesDeriveEvenRowAndColumnBytesAndStartWhite)
{
    struct Case
    {
        int width, height, givenRowBytes, rowBytes, columnBytes;
        bool dummy = false; // made by KVR_NewDummyImage, which takes no description
    };
    for (const Case& c : {Case{1, 1, 0, 2, 2}, Case{17, 17, 0, 4, 4}, Case{100, 3, 5, 14, 2}, Case{16, 16, 0, 2, 2},
                          Case{32767, 1, 0, 4096, 2}, Case{1, 1, 0, 2, 2, true}})
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.dummy ? " dummy" : ""));
        tag_IMAGE description{};
        description.width = static_cast<std::int16_t>(c.width);
        description.height = static_cast<std::int16_t>(c.height);
        description.rowBytes = static_cast<std::int16_t>(c.givenRowBytes);
        Img image(c.dummy ? KVR_NewDummyImage() : KVR_NewImage(&description));
        ASSERT_GT(*image, 0);
        tag__IMAGE record{};
        ASSERT_EQ(KVR_GetImageExt(*image, &record), *image);
        EXPECT_EQ(record.width, c.width);
        EXPECT_EQ(record.height, c.height);
        EXPECT_EQ(record.rowBytes, c.rowBytes);
        EXPECT_EQ(record.columnBytes, c.columnBytes);
        EXPECT_EQ(record.xDpi, 300);
        EXPECT_EQ(record.yDpi, 300);
        EXPECT_EQ(record.attribute, 7);
        const std::size_t size = static_cast<std::size_t>(c.rowBytes) * c.columnBytes * 8;
        EXPECT_EQ(std::count(record.bits, record.bits + size, 0xFF), static_cast<long>(size));
    }
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-3, 5}})
    {
        tag_IMAGE description{};
        description.width = static_cast<std::int16_t>(width);
        description.height = static_cast<std::int16_t>(height);
        EXPECT_EQ(KVR_NewImage(&description), KVR_ERR_PARAM);
    }
    EXPECT_EQ(KVR_NewImage(nullptr), KVR_ERR_PARAM);
}

TEST_F(ImageServerTest, TableGrowsKeepsRecordsInPlaceAndStopsBelowRegionHandles)
{
    std::vector<Img> images;
    images.emplace_back(KVR_NewImageWH(5, 5));
    ASSERT_EQ(*images[0], 1);
    tag__IMAGE* first = IMGPTR(1);
    for (int i = 2; i <= 33; ++i)
        images.emplace_back(KVR_NewImageWH(3, 3));
    EXPECT_EQ(*images.back(), 33);
    EXPECT_EQ(IMGPTR(1), first) << "growing the table moved a record";
    for (int handle = 1; handle <= 33; ++handle)
    {
        EXPECT_EQ(KVR_GetImageFlags(handle), 0);
    }

    // A destroyed handle answers -4 and the lowest free slot is reused.
    images[4].reset(0);
    EXPECT_EQ(KVR_DestroyImage(5), KVR_ERR_HANDLE);
    images[4].reset(KVR_NewImageWH(2, 2));
    EXPECT_EQ(*images[4], 5);

    while (static_cast<int>(images.size()) < kKvrMaxImages)
        images.emplace_back(KVR_NewImageWH(1, 1));
    EXPECT_EQ(*images.back(), kKvrMaxImages);
    EXPECT_EQ(KVR_NewImageWH(1, 1), KVR_ERR_MISSING);
}

TEST_F(ImageServerTest, RegionsOpenTheirRectangleAndWriteBackOnlyWhenChanged)
{
    Img image(newImage(fromText("......../......../......../........")));
    const tag_RECT rect{2, 1, 4, 2};
    const int region = KVR_NewRoi(*image, 1, &rect);
    ASSERT_EQ(region, kKvrFirstRegionHandle);
    EXPECT_EQ(KVR_GetRoiInfo(region, 1), *image);
    EXPECT_EQ(KVR_GetRoiInfo(region, 2), 1);
    EXPECT_EQ(KVR_GetRoiInfo(*image, 2), 100);

    // Inverting a region changes only its rectangle; the temporary image goes.
    EXPECT_EQ(KVR_ImageInvert(region), 1);
    EXPECT_EQ(readText(*image), "......../..###.../..###.../......../");
    EXPECT_EQ(KvrLiveImageCount(), 1);
    // A mode 2 inversion below its threshold answers 0 and writes nothing back.
    EXPECT_EQ(KVR_ImageInvertCond(region, 2, 101), 0);
    EXPECT_EQ(readText(*image), "......../..###.../..###.../......../");

    tag_IMAGE info{};
    EXPECT_EQ(KVR_GetImageInfo(region, &info), 0);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);

    const tag_RECT flat{2, 1, 2, 2}, outside{2, 1, 8, 2}, negative{-1, 0, 3, 2};
    EXPECT_EQ(KVR_NewRoi(*image, 1, &flat), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_NewRoi(*image, 1, &outside), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_NewRoi(*image, 1, &negative), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_NewRoi(*image, 3, &rect), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_NewRoi(77, 2, nullptr), KVR_ERR_HANDLE);

    std::vector<int> regions{region};
    while (regions.size() < static_cast<std::size_t>(kKvrMaxRegions))
        regions.push_back(KVR_NewRoi(*image, 2, nullptr));
    EXPECT_EQ(regions.back(), kKvrFirstRegionHandle + kKvrMaxRegions - 1);
    EXPECT_EQ(KVR_NewRoi(*image, 2, nullptr), KVR_ERR_MEMORY);

    // Destroying the image frees its regions.
    image.reset(0);
    EXPECT_EQ(KVR_GetRoiInfo(region, 1), 0);
    EXPECT_EQ(KVR_ImageInvert(region), KVR_ERR_HANDLE);
}

TEST_F(ImageServerTest, ByteTransfersKeepThePaddingWhiteAndNeverTouchTheCallersBuffer)
{
    Img image(KVR_NewImageWH(20, 3)); // 4 row bytes: pixels 20 to 31 are padding
    std::vector<std::uint8_t> rows(12, 0x00);
    const std::vector<std::uint8_t> before = rows;
    ASSERT_EQ(KVR_SetImageBytes(*image, 0, 12, rows.data()), 0);
    EXPECT_EQ(rows, before);
    std::vector<std::uint8_t> stored(12);
    ASSERT_EQ(KVR_GetImageBytes(*image, 0, 0, stored.data()), 0); // length 0: to the end
    for (int y = 0; y < 3; ++y)
    {
        EXPECT_EQ(stored[y * 4 + 2], 0x0F);
        EXPECT_EQ(stored[y * 4 + 3], 0xFF);
    }
    // Odd positions and lengths whiten the rows they touch as well.
    ASSERT_EQ(KVR_SetImageBytes(*image, 5, 3, rows.data()), 0);
    bool white = false;
    readImage(*image, &white);
    EXPECT_TRUE(white);
    EXPECT_EQ(KVR_GetImageBytesExt(*image, 10, 100, stored.data()), 2);

    EXPECT_EQ(KVR_SetImageBytes(*image, 12, 1, rows.data()), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_SetImageBytes(*image, -1, 1, rows.data()), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_GetImageBytes(*image, 0, -1, stored.data()), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_GetImageBytes(*image, 0, 4, nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_GetImageBits(*image, 2, 2, stored.data()), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_GetImageBits(*image, 1, 2, stored.data()), 0);
    // The file commands are public too: they are bounded like the entries.
    EXPECT_EQ(KVR_FileCommand(*image, 3, 10, 3, rows.data(), nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_FileCommand(*image, 4, -2, 3, stored.data(), nullptr), KVR_ERR_PARAM);
    std::int64_t counters[4];
    EXPECT_EQ(KVR_FileCommand(*image, 6, 3, 1, counters, nullptr), KVR_ERR_PARAM);
}

TEST_F(ImageServerTest, FileCommandsFlagsResolutionsAndVersion)
{
    Img image(newImage(fromText("##......./.#......./")));
    EXPECT_EQ(KVR_FileCommand(*image, 7, 0, 0, nullptr, nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_FileCommand(0, 5, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(KVR_FileCommand(0, 1, 0, 0, nullptr, nullptr), KVR_ERR_HANDLE);
    std::int64_t counters[3] = {9, 9, 9};
    EXPECT_EQ(KVR_FileCommand(*image, 6, 0, 2, counters, nullptr), 0);
    EXPECT_EQ(counters[0], 1); // the single pixel of row 1
    EXPECT_EQ(counters[1], 1); // the two-pixel run of row 0
    EXPECT_EQ(counters[2], 0);

    EXPECT_EQ(KVR_SetImageFlags(*image, 0x0F, 1), 0);
    EXPECT_EQ(KVR_GetImageFlags(*image), 0x0C);
    EXPECT_EQ(KVR_SetImageFlags(*image, 0x04, 3), 0);
    EXPECT_EQ(KVR_GetImageFlags(*image), 0x08);
    EXPECT_EQ(KVR_SetImageDpi(*image, 200, 150), 0);
    std::int16_t vertical = 0, horizontal = 0;
    EXPECT_EQ(KVR_GetImageDpi(*image, &vertical, &horizontal), *image);
    EXPECT_EQ(vertical, 200);
    EXPECT_EQ(horizontal, 150);
    EXPECT_EQ(readText(*image), "##......./.#......./") << "changing the description kept the pixels";
    // A negative vertical value replaces neither: the description goes back as it was.
    EXPECT_EQ(KVR_SetImageDpi(*image, -1, 400), 0);
    EXPECT_EQ(KVR_SetImageDpi(*image, -1, -1), 0);
    EXPECT_EQ(KVR_GetImageDpi(*image, &vertical, &horizontal), *image);
    EXPECT_EQ(vertical, 200);
    EXPECT_EQ(horizontal, 150);
    EXPECT_EQ(KVR_SetImageDpi(*image, 300, -1), KVR_ERR_PARAM);

    EXPECT_EQ(_KvrGetVersion(20), 0x03020000);
    EXPECT_EQ(KVR_GetImageFlags(*image), 0x08) << "asking for the version closed the engine";
    EXPECT_EQ(KVR_GetVersion(), 0);
    MODULE_DSCR descriptor{};
    EXPECT_EQ(CorctStart(&descriptor), 0);
    EXPECT_STREQ(descriptor.name, "Corct");
    EXPECT_EQ(descriptor.functions[0].number, 21);
    MODULE_DSCR fileDescriptor{};
    EXPECT_EQ(FileStart(&fileDescriptor), 0);
    EXPECT_STREQ(fileDescriptor.name, "File");
    EXPECT_NE(fileDescriptor.functions, nullptr);

    // The start, version and module entries that the interface keeps for
    // its callers answer with their fixed values, and none of them
    // closes the engine under a live image.
    struct Fixed
    {
        const char* name;
        std::function<int()> call;
        int answer;
    };
    for (const Fixed& f :
         {Fixed{"KVR_Open", [] { return KVR_Open(); }, 1}, Fixed{"KVR_OpenSrv", [] { return KVR_OpenSrv(3); }, 1},
          Fixed{"KVR_Close", [] { return KVR_Close(), 0; }, 0},
          Fixed{"KVR_CloseSrv", [] { return KVR_CloseSrv(3), 0; }, 0},
          Fixed{"KVR_GetVersionSrv", [] { return KVR_GetVersionSrv(3); }, 0},
          Fixed{"FileStart without a descriptor", [] { return FileStart(nullptr); }, KVR_ERR_MISSING},
          Fixed{"KVR_AllocImgBorders without a place", [] { return KVR_AllocImgBorders(nullptr); }, 0},
          Fixed{"KVR_AllocRectSet without a place", [] { return KVR_AllocRectSet(nullptr); }, 0},
          Fixed{"KVR_DoCallBack without a callback",
                [] { return KVR_SetCallBack(nullptr, nullptr, nullptr) + KVR_DoCallBack(); }, 1}})
    {
        EXPECT_EQ(f.call(), f.answer) << f.name;
        EXPECT_EQ(KVR_GetImageFlags(*image), 0x08) << f.name << " closed the engine";
    }
    tag_IMGBORDERS* borders = nullptr;
    ASSERT_EQ(KVR_AllocImgBorders(&borders), 0);
    ASSERT_NE(borders, nullptr);
    EXPECT_EQ(KVR_FreeImgBorders(borders), 0);
    tag_RECTSET* rects = nullptr;
    ASSERT_EQ(KVR_AllocRectSet(&rects), 0);
    ASSERT_NE(rects, nullptr);
    EXPECT_EQ(KVR_FreeRectSet(rects), 0);

    // A protected image survives destruction until its flag is cleared.
    EXPECT_EQ(KVR_SetImageFlags(*image, 0x04, 1), 0);
    EXPECT_EQ(KVR_DestroyImage(*image), 0);
    EXPECT_EQ(KVR_GetImageFlags(*image), 0x0C);
    EXPECT_EQ(KVR_SetImageFlags(*image, 0x04, 2), 0);
}

TEST_F(ImageServerTest, DescriptionsThatDoNotFitTheirBufferAreRefused)
{
    Img image(KVR_NewImageWH(40, 10));
    tag__IMAGE record{};
    ASSERT_GT(KVR_GetImageExt(*image, &record), 0);
    tag__IMAGE wider = record;
    wider.width = 100; // 6 row bytes cannot hold 100 pixels
    EXPECT_EQ(KVR_SetImageExt(*image, &wider), KVR_ERR_PARAM);
    tag__IMAGE higher = record;
    higher.height = 100;
    EXPECT_EQ(KVR_SetImageExt(*image, &higher), KVR_ERR_PARAM);
    tag__IMAGE grown = record;
    grown.width = 100;
    grown.rowBytes = 14;
    grown.height = 20;
    grown.columnBytes = 4;
    EXPECT_EQ(KVR_SetImageExt(*image, &grown), 0);
    EXPECT_EQ(KVR_SetImageExt(*image, nullptr), KVR_ERR_MISSING);
    tag_IMAGE description{};
    EXPECT_EQ(KVR_GetImageInfo(*image, &description), *image);
    EXPECT_EQ(description.width, 100);
    EXPECT_EQ(description.rowBytes, 14);
}

int g_CallbackAnswer = 1;
std::vector<int> g_CallbackCodes;
int recordingCallback(int, int code, int step, tag_CBSTATUS*)
{
    g_CallbackCodes.push_back(code * 100 + step);
    return code < 0 ? 1 : g_CallbackAnswer;
}

TEST_F(ImageServerTest, ACancelledHalfTurnLeavesTheImageAsItWas)
{
    const std::string text = "##.../#..../...#./";
    Img image(newImage(text));
    tag_CBSTATUS status{};
    g_CallbackCodes.clear();
    g_CallbackAnswer = 0;
    ASSERT_EQ(KVR_FileCommand(0, 5, 0, 0, reinterpret_cast<void*>(&recordingCallback), &status), 0);
    EXPECT_EQ(KVR_ImageFlipRot(*image, 2), KVR_ERR_CANCELLED);
    EXPECT_EQ(readText(*image), text);
    EXPECT_EQ(status.code, -2);
    EXPECT_EQ(g_CallbackCodes, (std::vector<int>{-100, 101, -200}));

    g_CallbackAnswer = 1;
    EXPECT_EQ(KVR_ImageFlipRot(*image, 2), 1);
    EXPECT_EQ(readText(*image), ".#.../....#/...##/");
    KVR_FileCommand(0, 5, 0, 0, nullptr, nullptr);
    // The file interface's flips, across and down, make the half turn again.
    FileKVR_ImageFlipRot(*image, 4 | 8);
    EXPECT_EQ(readText(*image), text);
}

int g_ModuleCalls = 0;
int moduleCallback(std::int32_t* statusPair, void* userData)
{
    ++g_ModuleCalls;
    return statusPair && userData == &g_ModuleCalls ? 7 : -1;
}

TEST_F(ImageServerTest, TheModuleCallbackIsCalledWithItsDataAndItsAnswerPassedOn)
{
    std::int32_t status[2] = {-9, -9};
    EXPECT_EQ(KVR_SetCallBack(&moduleCallback, status, &g_ModuleCalls), 0);
    EXPECT_EQ(KVR_DoCallBack(), 7);
    EXPECT_EQ(g_ModuleCalls, 1);
    EXPECT_EQ(status[0], 0) << "the status pair was not copied to the caller's record";
    EXPECT_EQ(KVR_SetCallBack(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KVR_DoCallBack(), 1);
    EXPECT_EQ(g_ModuleCalls, 1);
}

TEST_F(ImageServerTest, EveryEntryAnswersMinusFourForHandlesThatAreNoLiveImage)
{
    Img live(KVR_NewImageWH(16, 4));
    const int freed = KVR_NewImageWH(3, 3);
    KVR_DestroyImage(freed);
    std::uint8_t buffer[64] = {};
    tag_IMAGE info{};
    tag_RECT rect{0, 0, 3, 3};
    tag_OBJECT object{};
    using Entry = std::function<int(int)>;
    const std::vector<std::pair<const char*, Entry>> entries = {
        {"DestroyImage", [](int h) { return KVR_DestroyImage(h); }},
        {"DuplicateImage", [](int h) { return KVR_DuplicateImage(h); }},
        {"CopyImage dest", [&](int h) { return KVR_CopyImage(h, *live); }},
        {"CopyImage source", [&](int h) { return KVR_CopyImage(*live, h); }},
        {"GetImageInfo", [&](int h) { return KVR_GetImageInfo(h, &info); }},
        {"SetImageInfo",
         [&](int h) {
             KVR_GetImageInfo(*live, &info);
             return KVR_SetImageInfo(h, &info);
         }},
        {"SetImageFlags", [](int h) { return KVR_SetImageFlags(h, 4, 1); }},
        {"GetImageFlags", [](int h) { return KVR_GetImageFlags(h); }},
        {"SetImageDpi", [](int h) { return KVR_SetImageDpi(h, 100, 100); }},
        {"GetImageDpi", [](int h) { return KVR_GetImageDpi(h, nullptr, nullptr); }},
        {"SetImageBits", [&](int h) { return KVR_SetImageBits(h, 0, 1, buffer); }},
        {"GetImageBits", [&](int h) { return KVR_GetImageBits(h, 0, 1, buffer); }},
        {"SetImageBytes", [&](int h) { return KVR_SetImageBytes(h, 0, 2, buffer); }},
        {"GetImageBytes", [&](int h) { return KVR_GetImageBytes(h, 0, 2, buffer); }},
        {"ImageClear", [](int h) { return KVR_ImageClear(h); }},
        {"ImageInvert", [](int h) { return KVR_ImageInvert(h); }},
        {"ImageFlipRot 90", [](int h) { return KVR_ImageFlipRot(h, 1); }},
        {"ImageFlipRot 180", [](int h) { return KVR_ImageFlipRot(h, 2); }},
        {"ImageFlipRot mirror", [](int h) { return KVR_ImageFlipRot(h, 8); }},
        {"FileCommand", [](int h) { return KVR_FileCommand(h, 1, 0, 0, nullptr, nullptr); }},
        {"SetArea", [](int h) { return KVR_SetArea(h, 4, nullptr, 2); }},
        {"PasteArea dest", [&](int h) { return KVR_PasteArea(h, 0, 0, 34, *live, 4, nullptr); }},
        {"PasteArea source", [&](int h) { return KVR_PasteArea(*live, 0, 0, 34, h, 4, nullptr); }},
        {"AreaOpFile dest", [&](int h) { return KVR_AreaOpFile(h, 0, 0, 34, *live, -1, -1, -1, -1, 4, nullptr, 0); }},
        {"AreaOpFile source", [&](int h) { return KVR_AreaOpFile(*live, 0, 0, 34, h, -1, -1, -1, -1, 4, nullptr, 0); }},
        {"CropImage", [](int h) { return KVR_CropImage(h, 1, 1, 1, 1); }},
        {"ExtractArea", [&](int h) { return KVR_ExtractArea(h, 1, &rect, 0); }},
        {"NewImageExt", [&](int h) { return KVR_NewImageExt(4, &h, nullptr); }},
        {"NewRoi", [](int h) { return KVR_NewRoi(h, 2, nullptr); }},
        {"NewObjectIterator", [](int h) { return KVR_NewObjectIterator(h, nullptr, nullptr); }},
    };
    for (const int handle : {0, -1, freed, kKvrFirstRegionHandle + 7, 65537, 70000})
        for (const auto& [name, entry] : entries)
        {
            const bool destination = std::string(name) == "PasteArea dest" || std::string(name) == "AreaOpFile dest";
            if (handle != 0 || !destination) // 0 there means "no destination"
            {
                EXPECT_EQ(entry(handle), KVR_ERR_HANDLE) << name << " with handle " << handle;
            }
        }
    EXPECT_EQ(KVR_GetNextObject(0, &object), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_GetNextObject(11, &object), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_DestroyObjectIterator(11), KVR_ERR_PARAM);
    EXPECT_EQ(KvrLiveImageCount(), 1);
}

// The engine functions that nothing in the agent calls: each gives its
// documented answer on a small case, so that none
// ships without having run. Each case makes and destroys its own images.
TEST_F(ImageServerTest, FunctionsNothingElseCallsGiveTheirAnswers)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"CopyImagePtr",
         [] {
             Img source(newImage("##../..#./")), dest(newImage("..../..../"));
             CopyImagePtr(IMGPTR(*dest), IMGPTR(*source));
             EXPECT_EQ(readText(*dest), readText(*source));
         }},
        {"DuplicateImageBlank",
         [] {
             Img source(newImage("##../..#./"));
             Img blank(DuplicateImageBlank(*source));
             ASSERT_GT(*blank, 0);
             EXPECT_EQ(readText(*blank), toText(fromText("..../..../")));
             EXPECT_EQ(DuplicateImageBlank(9999), KVR_ERR_HANDLE);
         }},
        {"MaskImageCompl",
         [] {
             Img image(newImage("####/####/"));
             TagImageMask* mask = NewImageMask(IMGPTR(*image));
             ASSERT_NE(mask, nullptr);
             const std::uint8_t maskRow[2] = {0x3F, 0xFF}; // black in columns 0 and 1
             mask->rows[0] = maskRow;                      // row 1 has no mask row: it stays
             MaskImageCompl(IMGPTR(*image), mask);
             DestroyImageMask(mask);
             EXPECT_EQ(readText(*image), toText(fromText("..##/####/")));
         }},
        {"GetSegmentLeftPixel, GetSegmentRightPixel, GetSegmentWeight",
         [] {
             const std::uint8_t row[2] = {0xFF, 0xE7}; // black pixels 11 and 12
             EXPECT_EQ(GetSegmentLeftPixel(row, 0, 16), 11);
             EXPECT_EQ(GetSegmentRightPixel(row, 0, 16), 12);
             EXPECT_EQ(GetSegmentWeight(row, 0, 16), 2);
             EXPECT_EQ(GetSegmentWeight(row, 12, 16), 1);
             EXPECT_EQ(GetSegmentLeftPixel(row, 13, 16), -1);
             EXPECT_EQ(GetSegmentRightPixel(row, 0, 11), -1);
         }},
        {"_ExtractRectIntervals",
         [] {
             Img image(newImage("..##../.#..#./"));
             const tag_RECT rect{1, 0, 4, 1};
             const std::vector<tagScanline> rows = _ExtractRectIntervals(IMGPTR(*image), &rect);
             ASSERT_EQ(rows.size(), 2u);
             ASSERT_EQ(rows[0].count(), 1);
             EXPECT_EQ(rows[0].runs[0].first, 2);
             EXPECT_EQ(rows[0].runs[0].last, 3);
             ASSERT_EQ(rows[1].count(), 2);
             EXPECT_EQ(rows[1].runs[0].first, 1);
             EXPECT_EQ(rows[1].runs[1].first, 4);
         }},
        {"RectToImage",
         [] {
             Img image(newImage("..##../.#..#./"));
             const tag_RECT rect{1, 0, 4, 1};
             Img cut(RectToImage(*image, &rect));
             ASSERT_GT(*cut, 0);
             EXPECT_EQ(readText(*cut), toText(fromText(".##./#..#/")));
         }},
        {"_DrawRectangle",
         [] {
             Img image(newImage("....../....../....../....../....../"));
             const tag_RECT rect{1, 1, 4, 3};
             EXPECT_EQ(_DrawRectangle(*image, &rect, 1), 0);
             EXPECT_EQ(readText(*image), toText(fromText("....../.####./.#..#./.####./....../")));
             EXPECT_EQ(_DrawRectangle(*image, nullptr, 1), KVR_ERR_MISSING);
         }},
        {"IntrvExpandImage, IntrvTest",
         [] {
             Img image(newImage("#...../...#../"));
             EXPECT_EQ(IntrvExpandImage(*image, 2), *image);
             EXPECT_EQ(readText(*image), toText(fromText("###.../...###/")));
             EXPECT_EQ(IntrvTest(*image), 0); // the runs drawn again over white: the same image
             EXPECT_EQ(readText(*image), toText(fromText("###.../...###/")));
             EXPECT_EQ(IntrvExpandImage(9999, 2), KVR_ERR_HANDLE);
             EXPECT_EQ(IntrvTest(9999), KVR_ERR_HANDLE);
         }},
        {"GetVertSegm, _CheckSegm",
         [] {
             Img image(newImage(".../.#./.#./.#./.../"));
             const tag__SEGM run = GetVertSegm(IMGPTR(*image), 1, 2);
             EXPECT_EQ(run.nFrom, 1);
             EXPECT_EQ(run.nTo, 3);
             EXPECT_EQ(run.nAt, 1);
             const tag__SEGM none = GetVertSegm(IMGPTR(*image), 0, 0);
             EXPECT_GT(none.nFrom, none.nTo);
             const tag__SEGM across{0, 2, 4};                      // columns 0 to 2 of row 4
             EXPECT_EQ(_CheckSegm(IMGPTR(*image), &across, 0), 1); // (1, 3) above it is black
             EXPECT_EQ(_CheckSegm(IMGPTR(*image), &across, 1), 0); // nothing below the image
         }},
        {"IdegToRad, RadToDegree",
         [] {
             EXPECT_NEAR(IdegToRad(900), 1.57, 1e-9);
             EXPECT_EQ(RadToDegree(3.14), 1800);
             EXPECT_EQ(RadToDegree(-1.57), -900);
         }},
        {"PointSkewRecalc, RectSkewRecalc",
         [] {
             tag_SKEW skew{};
             const int in[2] = {10, 20};
             int out[2] = {};
             PointSkewRecalc(100, 50, 100, 50, &skew, in, out);
             EXPECT_EQ(out[0], 10);
             EXPECT_EQ(out[1], 20);
             PointSkewRecalc(120, 70, 100, 50, &skew, in, out); // a larger page: moved by half the growth
             EXPECT_EQ(out[0], 20);
             EXPECT_EQ(out[1], 30);
             tag_RECT rect{10, 5, 30, 20}, moved{};
             RectSkewRecalc(100, 50, 100, 50, &skew, &rect, &moved);
             EXPECT_EQ(moved.left, 10);
             EXPECT_EQ(moved.top, 5);
             EXPECT_EQ(moved.right, 30);
             EXPECT_EQ(moved.bottom, 20);
         }},
        {"_KvrSetSkew, _KvrDeskewImage",
         [] {
             Img page(KVR_NewImageWH(300, 200));
             Img turned(_KvrSetSkew(*page, 0, 0));
             ASSERT_GT(*turned, 0);
             tag_IMAGE info{};
             ASSERT_GT(KVR_GetImageInfo(*turned, &info), 0);
             EXPECT_GE(info.width, 300);
             EXPECT_GE(info.height, 200);
             const tag_SKEWMEAS settings{0x11, 249, 80, 0, 0xFF};
             tag_SKEW measured{};
             Img straight(_KvrDeskewImage(*page, &settings, &measured));
             ASSERT_GT(*straight, 0);
             EXPECT_EQ(measured.nSkew, 0);
             EXPECT_LT(_KvrSetSkew(9999, 10, 0), 0);
             EXPECT_LT(_KvrDeskewImage(9999, &settings, &measured), 0);
         }},
        {"LockComp, UnlockComp",
         [] {
             EXPECT_EQ(LockComp(0), nullptr);
             const std::uint8_t bytes[3] = {1, 2, 3};
             const std::int64_t slot = SetupComp(bytes, sizeof bytes);
             ASSERT_GT(slot, 0);
             const std::uint8_t* stored = LockComp(slot);
             ASSERT_NE(stored, nullptr);
             EXPECT_EQ(std::vector<std::uint8_t>(stored, stored + 3), std::vector<std::uint8_t>({1, 2, 3}));
             UnlockComp(slot); // nothing to give back: the block stays until the engine closes
             EXPECT_EQ(LockComp(slot), stored);
         }},
        {"_Kvr3x3CountModif",
         [] {
             Img image(newImage(randomPicture(40, 12, 0.2, 3)));
             const int slot = _Kvr3x3AddTable(0, 0x10, 0x1ED, 0x3F);
             ASSERT_GT(slot, 0);
             Kvr3x3Table table;
             ASSERT_EQ(table.add(0x10, 0x1ED, 0x3F), 1);
             const std::string before = readText(*image);
             EXPECT_EQ(_Kvr3x3CountModif(*image, slot, 0, 4, 0, 11, 0, 0),
                       _Kvr3x3CountModifPtr(IMGPTR(*image), table, 0, 4, 0, 11, 0, 0));
             EXPECT_EQ(readText(*image), before); // mask 0 only counts
             EXPECT_EQ(_Kvr3x3CountModif(9999, slot, 0, 4, 0, 11, 0, 0), KVR_ERR_HANDLE);
             EXPECT_EQ(_Kvr3x3DelTable(slot), 0);
             EXPECT_EQ(_Kvr3x3CountModif(*image, slot, 0, 4, 0, 11, 0, 0), KVR_ERR_PARAM);
         }},
        {"ProjectRectPixels",
         [] {
             Img image(newImage("#.../..#./"));
             const tag_RECT rect{0, 0, 3, 1};
             std::uint8_t* projection = ProjectRectPixels(*image, &rect);
             ASSERT_NE(projection, nullptr);
             EXPECT_EQ(projection[0] & 0xF0, 0x50); // columns 0 and 2 black
             KvrFree(projection);
             EXPECT_EQ(ProjectRectPixels(9999, &rect), nullptr);
         }},
        {"_InflateRect, _SetRectEmpty, _UnionRect, IsPointInRect, IsRectNotIntersect",
         [] {
             tag_RECT rect{10, 10, 20, 20};
             _InflateRect(&rect, 2, -3);
             EXPECT_EQ(rect.left, 8);
             EXPECT_EQ(rect.top, 13);
             EXPECT_EQ(rect.right, 22);
             EXPECT_EQ(rect.bottom, 17);
             EXPECT_TRUE(IsPointInRect(&rect, 8, 17));
             EXPECT_FALSE(IsPointInRect(&rect, 7, 15));
             const tag_RECT other{30, 0, 40, 5}, touching{20, 15, 30, 30};
             tag_RECT both{};
             EXPECT_EQ(_UnionRect(&both, &rect, &other), 1);
             EXPECT_EQ(both.left, 8);
             EXPECT_EQ(both.top, 0);
             EXPECT_EQ(both.right, 40);
             EXPECT_EQ(both.bottom, 17);
             EXPECT_EQ(IsRectNotIntersect(&rect, &other, 0), 1);
             EXPECT_EQ(IsRectNotIntersect(&rect, &touching, 0), 0);
             EXPECT_EQ(IsRectNotIntersect(&rect, &touching, 2), 1); // an overlap of 2 is tolerated
             _SetRectEmpty(&rect);
             EXPECT_EQ(_IsRectEmpty(&rect), 1);
             EXPECT_EQ(_UnionRect(&both, &rect, &other), 1);
             EXPECT_EQ(both.left, 30);
             EXPECT_EQ(_UnionRect(&both, &rect, &rect), 0);
         }},
        {"CorctDoClose, CorctDoInit",
         [] {
             // Closes the engine under no live image and starts it again.
             CorctDoClose();
             EXPECT_EQ(CorctDoInit(), 0);
             Img image(KVR_NewImageWH(8, 8));
             EXPECT_GT(*image, 0);
         }},
    };
    for (const auto& [name, check] : cases)
    {
        SCOPED_TRACE(name);
        check();
        EXPECT_EQ(KvrLiveImageCount(), 0) << name << " left images behind";
    }
}

TEST_F(ImageServerTest, MissingRecordsAndBadParameters)
{
    Img image(KVR_NewImageWH(16, 4));
    EXPECT_EQ(KVR_GetImageInfo(*image, nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_SetImageInfo(*image, nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_GetImageExt(*image, nullptr), KVR_ERR_MISSING);
    EXPECT_EQ(KVR_ExtractArea(*image, 1, nullptr, 0), KVR_ERR_MISSING);
    EXPECT_EQ(KVR_NewImageExt(1, nullptr, nullptr), KVR_ERR_MISSING);
    EXPECT_EQ(KVR_NewImageExt(3, nullptr, nullptr), KVR_ERR_PARAM);
    const int iterator = KVR_CreateObjectIterator(*image);
    ASSERT_GT(iterator, 0);
    EXPECT_EQ(KVR_GetNextObject(iterator, nullptr), KVR_ERR_MISSING);
    EXPECT_EQ(KVR_DestroyObjectIterator(iterator), 0);
    EXPECT_EQ(CorctStart(nullptr), KVR_ERR_MISSING);
    const tag_MARGINS huge{30000, 0, 30000, 0};
    const tag_RECT rect{0, 0, 9, 9};
    EXPECT_EQ(KVR_NewImageExt(1, &rect, &huge), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_SetArea(*image, 3, nullptr, 2), KVR_ERR_PARAM);
    const tag_RECT belowImage{0, 4, 5, 6};
    EXPECT_EQ(KVR_SetArea(*image, 1, &belowImage, 2), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_ImageInvertExt(*image, 9, 0), 0);
}
} // namespace

namespace
{
TEST_F(ImageServerTest, RegionsAtImageEdgesStayInsideTheirImage)
{
    std::uint32_t seed = 40;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{17, 5}, {33, 9}, {9, 3}, {64, 2}})
        for (const bool corner : {false, true})
        {
            SCOPED_TRACE(testing::Message() << width << " x " << height << (corner ? " bottom right" : " top left"));
            Picture picture = randomPicture(width, height, 0.5, seed++);
            Img image(newImage(picture));
            const tag_RECT rect =
                corner ? tag_RECT{static_cast<std::int16_t>(width - 3), static_cast<std::int16_t>(height - 2),
                                  static_cast<std::int16_t>(width - 1), static_cast<std::int16_t>(height - 1)}
                       : tag_RECT{0, 0, 2, 1};
            const int region = KVR_NewRoi(*image, 1, &rect);
            ASSERT_GT(region, 0);
            ASSERT_EQ(KVR_ImageInvert(region), 1);
            for (int y = rect.top; y <= rect.bottom; ++y)
                for (int x = rect.left; x <= rect.right; ++x)
                    picture.black[y][x] = !picture.black[y][x];
            bool paddingWhite = false;
            EXPECT_EQ(toText(readImage(*image, &paddingWhite)), toText(picture));
            EXPECT_TRUE(paddingWhite);

            Img copy(KVR_DuplicateImage(region));
            tag_IMAGE info{};
            ASSERT_EQ(KVR_GetImageInfo(*copy, &info), *copy);
            EXPECT_EQ(info.width, 3);
            EXPECT_EQ(info.height, 2);
            EXPECT_EQ(readImage(*copy).at(2, 1), picture.at(rect.right, rect.bottom));

            // A page-sized paste into the region is clipped to its rectangle.
            Img black(KVR_NewImageWH(width, height));
            KVR_ImageInvert(*black);
            EXPECT_EQ(KVR_PasteArea(region, 0, 0, 34, *black, 4, nullptr), 0);
            for (int y = rect.top; y <= rect.bottom; ++y)
                for (int x = rect.left; x <= rect.right; ++x)
                    picture.black[y][x] = true;
            EXPECT_EQ(readText(*image), toText(picture));
            EXPECT_EQ(KVR_SetArea(region, 4, nullptr, 2), 0);
            EXPECT_EQ(KvrLiveImageCount(), 3);
        }
}
} // namespace
