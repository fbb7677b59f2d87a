// Reading every page of a multi-page file costs in proportion to the pages:
// the TIFF stays open and its directories are read in order, the PDF is
// parsed once (and drawn by one helper, which PdfDrawingLimitsTest checks),
// the GIF stays open at the next frame with the picture drawn so far.
// A complexity check, not a speed target: five times the pages may take at
// most five times the work (ten times the frames of a GIF at most twenty
// times). The work is counted as the reading process's read calls (files
// and the helper's socket), which the machine's load cannot blur as it
// blurs time; re-walking a TIFF's directory chain, parsing a PDF again or
// reading a GIF's frames from the first again for each page makes them grow
// with the square of the pages (25 and 100 times). (Bytes would not do:
// qpdf reads its cross-reference table through a buffer that makes them
// grow a little faster than the objects.)
#include "tests/WsxImaging/Fixtures.h"

#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace wsximaging;

namespace
{
void writeTiff(const std::string& path, std::size_t pages)
{
    auto storage = WsxImageStorage::create(path, FileTypeTiff, pages);
    auto page = std::make_shared<WsxImageImpl>(fixtures::grayRamp(3, 2), FileTypeTiff, CompressionLzw, false, 72, 72);
    for (std::size_t i = 0; i < pages; ++i)
        storage->append(page, CompressionNone);
    storage->close();
}

// `frames` frames of two sizes: each smaller one covers part of the picture
// and is drawn over the frames before it.
void writeGif(const std::string& path, std::size_t frames)
{
    auto storage = WsxImageStorage::create(path, FileTypeGif, frames);
    const std::shared_ptr<WsxImage> pages[] = {
        std::make_shared<WsxImageImpl>(fixtures::bitonalChecker(3, 2), FileTypeTiff, CompressionNone, true, 72, 72),
        std::make_shared<WsxImageImpl>(fixtures::bitonalChecker(2, 2), FileTypeTiff, CompressionNone, true, 72, 72)};
    for (std::size_t i = 0; i < frames; ++i)
        storage->append(pages[i % 2], CompressionDefault);
    storage->close();
}

// `pages` pages sharing one content stream and one 2 x 2 grey image.
void writePdf(const std::string& path, std::size_t pages)
{
    fixtures::writeFile(path, fixtures::pdfOfPagesOverOneImage(pages, 72, 2, std::string("\x00\x40\x80\xC0", 4)));
}

struct ReadWork
{
    double calls = 0;
};

ReadWork readSoFar()
{
    ReadWork work;
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
    {
        if (key == "syscr:")
            work.calls = value;
    }
    return work;
}

// What reading every page reads, as an import's page splitting does.
ReadWork workToReadAll(const std::string& path, std::size_t expectedPages)
{
    const ReadWork start = readSoFar();
    {
        auto storage = WsxImageStorage::open(path);
        EXPECT_EQ(storage->getImageCount(), expectedPages);
        for (std::size_t i = 0; i < storage->getImageCount(); ++i)
        {
            EXPECT_GT(storage->getImage(i)->getImageInfo()->width, 0);
        }
        storage->close();
    }
    const ReadWork end = readSoFar();
    return {end.calls - start.calls};
}
} // namespace

TEST(PageSplittingCost, GrowsInProportionToThePages)
{
    fixtures::TempDir dir;
    for (const char* type : {"tif", "pdf"})
    {
        SCOPED_TRACE(type);
        const std::string small = dir.file(std::string("small.") + type);
        const std::string large = dir.file(std::string("large.") + type);
        const bool tiff = type[0] == 't';
        (tiff ? writeTiff : writePdf)(small, 600);
        (tiff ? writeTiff : writePdf)(large, 3000);
        const ReadWork smallWork = workToReadAll(small, 600);
        const ReadWork largeWork = workToReadAll(large, 3000);
        EXPECT_GT(smallWork.calls, 0);
        EXPECT_LE(largeWork.calls, 5 * smallWork.calls)
            << smallWork.calls << " reads for 600 pages, " << largeWork.calls << " for 3000";
    }
}

TEST(PageSplittingCost, GifFramesCostInProportionToTheFrames)
{
    fixtures::TempDir dir;
    const std::string small = dir.file("small.gif");
    const std::string large = dir.file("large.gif");
    writeGif(small, 1000);
    writeGif(large, 10000);
    const ReadWork smallWork = workToReadAll(small, 1000);
    const ReadWork largeWork = workToReadAll(large, 10000);
    EXPECT_GT(smallWork.calls, 0);
    // Per frame, at most twice the work of the smaller file.
    EXPECT_LE(largeWork.calls / 10000, 2 * smallWork.calls / 1000)
        << smallWork.calls << " reads for 1000 frames, " << largeWork.calls << " for 10000";
}
