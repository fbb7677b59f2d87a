// The work of reading every image of a file grows with the file: a small
// file whose images share their data (TIFF directories over one strip, PDF
// pages over one picture, tiny GIF frames on a huge screen) is refused with
// -31 before anything is decoded, while a file of one image of the largest
// size, and honest multi-page files, pass.
#include "tests/WsxImaging/Fixtures.h"
#include "tests/support/SharedStripTiff.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/PixelBudget.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using crafted::put16;
using crafted::sharedStripTiff;
using platform::DecodeLimits;
using namespace wsximaging;

namespace
{
constexpr std::uint64_t kLargestPage = std::uint64_t(1) << 28;

// A GIF of `frames` frames of one pixel each on a side x side screen.
std::vector<std::uint8_t> tinyFramesGif(std::size_t frames, std::uint32_t side)
{
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, side);
    put16(out, side);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255}); // two colours
    for (std::size_t i = 0; i < frames; ++i)
    {
        out.push_back(0x2C);
        put16(out, 0), put16(out, 0), put16(out, 1), put16(out, 1);
        // No own palette; code size 2: clear, index 0, end.
        out.insert(out.end(), {0x00, 0x02, 0x02, 0x44, 0x01, 0x00});
    }
    out.push_back(0x3B);
    return out;
}

// A bitonal A4 page at 300 dpi as a scanner gives it: a dark edge where the
// lid ends, lines of letter-like strokes over a slightly slanting baseline,
// specks of dust; fixed seed.
platform::BitmapRef scannedTextPage()
{
    const std::size_t width = 2480, height = 3508;
    std::vector<std::uint8_t> ink(width * height, 0);
    std::mt19937 random(21);
    std::uniform_int_distribution<int> letter(0, 9);
    for (std::size_t top = 300; top + 60 < height - 300; top += 70)
        for (std::size_t left = 250; left + 30 < width - 250; left += 34)
        {
            const int shape = letter(random);
            if (shape == 0)
                continue;                              // a space
            const std::size_t base = top + left / 400; // the sheet lies a little askew
            for (std::size_t y = 0; y < 40; ++y)
                for (std::size_t x = 0; x < 26; ++x)
                {
                    const bool stem = x < 4 || (shape > 4 && x >= 22);
                    const bool bar = y < 4 || (shape % 2 && y >= 18 && y < 22) || (shape > 6 && y >= 36);
                    if (stem || bar)
                        ink[(base + y) * width + left + x] = 1;
                }
        }
    std::uniform_int_distribution<std::size_t> anywhere(0, width * height - 1);
    for (int speck = 0; speck < 3000; ++speck)
        ink[anywhere(random)] = 1;
    return fixtures::makeBitmap(width, height, platform::PixelFormat::Gray1,
                                [&](std::size_t x, std::size_t y, std::uint8_t* p) {
                                    const bool edge = x < 40 + y % 7; // the dark surround, ragged
                                    *p = edge || ink[y * width + x] ? 0 : 1;
                                });
}

// The code checkDecodingWork() throws for the file (0 for none), and whether
// anything was decoded meanwhile.
int checkCode(const std::string& path, bool& decoded)
{
    platform::PixelBudget::process().resetPeak();
    int code = 0;
    try
    {
        WsxImageStorage::open(path)->checkDecodingWork();
    }
    catch (const WsxException& e)
    {
        code = e.getErrorCode();
    }
    decoded = platform::PixelBudget::process().peak() > 0;
    return code;
}
} // namespace

TEST(DecodingWork, BudgetGrowsWithTheFileFromOneLargestPageToItsCap)
{
    EXPECT_EQ(DecodeLimits::filePixelBudget(0), kLargestPage);
    EXPECT_EQ(DecodeLimits::filePixelBudget(1000), kLargestPage + 1000 * DecodeLimits::pixelsPerFileByte);
    EXPECT_EQ(DecodeLimits::filePixelBudget(std::uint64_t(1) << 30), DecodeLimits::maxFilePixels);
    EXPECT_EQ(DecodeLimits::filePixelBudget(UINT64_MAX), DecodeLimits::maxFilePixels);
    // The largest request body carries a file that reaches the cap.
    EXPECT_EQ(DecodeLimits::filePixelBudget(192 << 20), DecodeLimits::maxFilePixels);
}

TEST(DecodingWork, FilesWhosePagesShareTheirDataAreRefusedBeforeDecoding)
{
    fixtures::TempDir dir;
    struct Case
    {
        const char* name;
        std::string bytes;
        int expected;
    };
    auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    const Case cases[] = {
        {"TIFF, 60 directories over one strip of a 16384 x 16384 page", text(sharedStripTiff(60, 16384)),
         WsxException::InvalidArgument},
        {"TIFF, 10000 such directories", text(sharedStripTiff(10000, 16384)), WsxException::InvalidArgument},
        {"GIF, 4 one-pixel frames on a 16384 x 16384 screen", text(tinyFramesGif(4, 16384)),
         WsxException::InvalidArgument},
        {"PDF, 60 pages over one 16384 x 16384 picture",
         fixtures::pdfOfPagesOverOneImage(60, 612, 16384, std::string(4, '\x80')), WsxException::InvalidArgument},
        // One image of the largest size costs what any single page may.
        {"TIFF, one 16384 x 16384 page", text(sharedStripTiff(1, 16384)), 0},
        {"GIF, one frame on a 16384 x 16384 screen", text(tinyFramesGif(1, 16384)), 0},
        {"TIFF, 200 directories over one 1024 x 1024 strip", text(sharedStripTiff(200, 1024)), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir.file("file"), c.bytes);
        bool decoded = true;
        EXPECT_EQ(checkCode(dir.file("file"), decoded), c.expected) << c.bytes.size() << " bytes";
        EXPECT_FALSE(decoded) << "only the headers are read";
    }
}

TEST(DecodingWork, ScannedDocumentsBeyondOneLargestPagePass)
{
    // 40 bitonal A4 pages at 300 dpi, each stored on its own: 348 million
    // pixels, more than one largest page, in the size such scans take.
    const std::size_t pageCount = 40;
    const platform::BitmapRef page = scannedTextPage();
    ASSERT_GT(pageCount * page->getWidth() * page->getHeight(), kLargestPage);
    fixtures::TempDir dir;
    for (FileType type : {FileTypeTiff, FileTypePdf})
    {
        SCOPED_TRACE(type);
        const std::string path = dir.file("document");
        {
            auto storage = WsxImageStorage::create(path, type, pageCount);
            for (std::size_t i = 0; i < pageCount; ++i)
                storage->append(std::make_shared<WsxImageImpl>(page, 0, 0, true, 300, 300), CompressionDefault);
        }
        bool decoded = true;
        EXPECT_EQ(checkCode(path, decoded), 0) << fixtures::readFile(path).size() << " bytes";
    }
}
