// Reading every page of a multi-page file costs in proportion to the pages:
// the TIFF stays open and its directories are read in order, the PDF is
// parsed once and drawn by one helper. A complexity check, not a speed
// target: five times the pages may take five times the processor time, and
// a quarter more for what measuring adds (tiny TIFF pages cost almost
// nothing but their count, so a linear reading comes out at 4.5 to 5.1
// times); a cost that grows with the square of the pages takes 25 times.
#include "tests/imaging/Fixtures.h"

#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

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

// `pages` pages sharing one content stream and one 2 x 2 grey image.
void writePdf(const std::string& path, std::size_t pages)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        fixtures::stream("", "q 72 0 0 72 0 0 cm /Im0 Do Q"),
                                        fixtures::stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                                         "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                                         std::string("\x00\x40\x80\xC0", 4))};
    std::string kids;
    for (std::size_t i = 0; i < pages; ++i)
    {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 4 0 R "
                          ">> >> /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    fixtures::writeFile(path, fixtures::pdfOf(objects));
}

double processorSeconds()
{
    double seconds = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN})
    {
        rusage usage{};
        getrusage(who, &usage);
        seconds += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

// Processor time (this process and its helpers) of reading every page, as
// an import's page splitting does.
double secondsToReadAll(const std::string& path, std::size_t expectedPages)
{
    const double start = processorSeconds();
    {
        auto storage = WsxImageStorage::open(path);
        EXPECT_EQ(storage->getImageCount(), expectedPages);
        for (std::size_t i = 0; i < storage->getImageCount(); ++i)
            EXPECT_GT(storage->getImage(i)->getImageInfo()->width, 0);
        storage->close();
    }
    return processorSeconds() - start;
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
        // The least of three runs each: what the work costs, without what
        // other processes on the machine add to it.
        double smallSeconds = 1e9, largeSeconds = 1e9;
        for (int run = 0; run < 3; ++run)
        {
            smallSeconds = std::min(smallSeconds, secondsToReadAll(small, 600));
            largeSeconds = std::min(largeSeconds, secondsToReadAll(large, 3000));
        }
        EXPECT_LE(largeSeconds, 5 * 1.25 * smallSeconds) << smallSeconds << " s for 600 pages, " << largeSeconds
                                                  << " s for 3000";
    }
}
