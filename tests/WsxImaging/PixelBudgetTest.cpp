// The pixel budget: what one image may take, what the process holds at
// once, and the decoders that reserve before they allocate.
#include "tests/WsxImaging/Fixtures.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"
#include "Platform/Imaging/ImageIO/PixelBudget.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using platform::ImageIOError;
using platform::PixelBudget;
using namespace wsximaging;

namespace
{
constexpr std::uint64_t kMB = 1 << 20;

// A P6 file of an RGB pattern, for cjpeg.
void writePpm(const std::string& path, int width, int height)
{
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ppm += {char(x * 7), char(y * 5), char(x ^ y)};
    fixtures::writeFile(path, ppm);
}

std::string progressiveJpeg(const fixtures::TempDir& dir, int width, int height)
{
    writePpm(dir.file("in.ppm"), width, height);
    const std::string path = dir.file("progressive.jpg");
    int status = 0;
    fixtures::run("cjpeg -progressive -sample 1x1 -outfile '" + path + "' '" + dir.file("in.ppm") + "'", status);
    EXPECT_EQ(status, 0) << "cjpeg";
    return path;
}
} // namespace

TEST(PixelBudget, OneImageMayNotTakeMoreThanItsShare)
{
    PixelBudget budget(100 * kMB, 60 * kMB, 1);
    {
        PixelBudget::Reservation a = budget.reserve(40 * kMB, "A");
        PixelBudget::Reservation part = a.split(10 * kMB);
        EXPECT_EQ(budget.inUse(), 40 * kMB);
        a.release();
        EXPECT_EQ(budget.inUse(), 10 * kMB);
    }
    EXPECT_EQ(budget.inUse(), 0u);
    const auto started = std::chrono::steady_clock::now();
    try
    {
        budget.reserve(61 * kMB, "The test image");
        ADD_FAILURE();
    }
    catch (const ImageIOError& e)
    {
        EXPECT_EQ(e.getKind(), ImageIOError::Kind::TooLarge);
        EXPECT_NE(std::string(e.what()).find("The test image would need 61 MB"), std::string::npos) << e.what();
    }
    // Refused at once, without waiting for anything.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

TEST(PixelBudget, TwoDecodesShareTheProcessBudgetAndWaitBoundedly)
{
    PixelBudget budget(100 * kMB, 60 * kMB, 1);
    PixelBudget::Reservation first = budget.reserve(60 * kMB, "first");
    // A second that does not fit waits for the first to be given back...
    auto second = std::async(std::launch::async, [&] { return budget.reserve(50 * kMB, "second").bytes(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    first.release();
    EXPECT_EQ(second.get(), 50 * kMB);
    EXPECT_EQ(budget.peak(), 60 * kMB);

    // ...and gives up after the wait limit when nothing is given back.
    PixelBudget::Reservation holder = budget.reserve(60 * kMB, "holder");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(budget.reserve(50 * kMB, "third"), ImageIOError);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(PixelBudget, ProcessBudgetIsOneAndAHalfLargestPagesAndUnderTwoGigabytes)
{
    EXPECT_EQ(PixelBudget::kImageBudgetBytes, 1152 * kMB);
    EXPECT_LT(PixelBudget::kImageBudgetBytes, 2000000000u);
    EXPECT_EQ(PixelBudget::process().imageLimit(), PixelBudget::kImageBudgetBytes);
}

TEST(PixelBudget, ProgressiveJpegReservesItsCoefficientsAndHugeOnesAreRefused)
{
    fixtures::TempDir dir;
    // 600 x 400 without subsampling: 3 x 75 x 50 blocks of 128 bytes besides
    // the 720000 bytes of RGB. All of it is reserved, and given back after.
    const std::string path = progressiveJpeg(dir, 600, 400);
    PixelBudget& budget = PixelBudget::process();
    budget.resetPeak();
    const std::uint64_t before = budget.inUse();
    {
        auto image = WsxImageStorage::open(path)->getImage(0);
        EXPECT_EQ(image->getImageInfo()->width, 600);
        EXPECT_EQ(budget.inUse() - before, 600u * 400 * 3); // the pixels keep their part
        const std::uint64_t coefficients = 3u * 75 * 50 * 128;
        EXPECT_GE(budget.peak() - before, 600u * 400 * 3 + coefficients);
        EXPECT_LE(budget.peak() - before, 600u * 400 * 3 + coefficients + 33 * kMB);
    }
    EXPECT_EQ(budget.inUse(), before);

    // The same file declaring 16000 x 16000: 768 MB of pixels and 1.5 GB of
    // coefficients. Refused with -31 before anything is allocated.
    std::vector<std::uint8_t> bytes = fixtures::readFile(path);
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2)
        {
            bytes[i + 5] = 0x3E, bytes[i + 6] = 0x80, bytes[i + 7] = 0x3E, bytes[i + 8] = 0x80;
            break;
        }
    fixtures::writeFile(dir.file("huge.jpg"), bytes);
    budget.resetPeak();
    try
    {
        WsxImageStorage::open(dir.file("huge.jpg"))->getImage(0);
        ADD_FAILURE();
    }
    catch (const WsxException& e)
    {
        EXPECT_EQ(e.getErrorCode(), WsxException::InvalidArgument);
        EXPECT_NE(std::string(e.what()).find("beyond the budget"), std::string::npos) << e.what();
    }
    EXPECT_EQ(budget.peak(), before);
}

namespace
{
long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Reads the first page of `path` and stores it as a one-page TIFF, as an
// import's page splitting does, in a child process; the growth of its peak
// resident memory in kB, or -1.
long splitPeakGrowthKb(const std::string& path, const std::string& out)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        long growth = -1;
        try
        {
            const long before = peakResidentKb();
            auto page = WsxImageStorage::open(path)->getImage(0);
            auto stored = WsxImageStorage::create(out, FileTypeTiff, 1);
            stored->append(page, CompressionDefault);
            stored->close();
            growth = peakResidentKb() - before;
        }
        catch (...)
        {
        }
        (void)!write(pipeEnds[1], &growth, sizeof growth);
        _exit(0);
    }
    close(pipeEnds[1]);
    long growth = -1;
    if (read(pipeEnds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return growth;
}
} // namespace

TEST(PixelBudget, AnImportedPageTakesLittleMoreThanItsPixels)
{
    // End to end in a child process: a 2000 x 3000 progressive JPEG (18 MB
    // of RGB and 36 MB of coefficients) and the same picture as the one
    // image of a PDF page, drawn by the helper. The agent's side grows by
    // the page and the decoder's work, with a generous margin for the
    // sanitizers and the TIFF writer, never by whole extra copies of it.
    fixtures::TempDir dir;
    const std::string jpeg = progressiveJpeg(dir, 2000, 3000);
    const std::vector<std::uint8_t> jpegData = fixtures::readFile(jpeg);
    fixtures::writeFile(
        dir.file("page.pdf"),
        fixtures::pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 480 720] /Resources << /XObject << /Im0 5 0 "
                         "R >> >> /Contents 4 0 R >>",
                         fixtures::stream("", "q 480 0 0 720 0 0 cm /Im0 Do Q"),
                         fixtures::stream("/Type /XObject /Subtype /Image /Width 2000 /Height 3000 /ColorSpace "
                                          "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                          std::string(jpegData.begin(), jpegData.end()))}));
    const long pixelsKb = 2000L * 3000 * 3 / 1024;
    const long coefficientsKb = 3L * 250 * 375 * 128 / 1024;
    const long jpegGrowth = splitPeakGrowthKb(jpeg, dir.file("a.tif"));
    const long pdfGrowth = splitPeakGrowthKb(dir.file("page.pdf"), dir.file("b.tif"));
    ASSERT_GT(jpegGrowth, 0);
    ASSERT_GT(pdfGrowth, 0);
    EXPECT_LT(jpegGrowth, 2 * (pixelsKb + coefficientsKb) + 64 * 1024) << "kB";
    // The drawing surface and poppler's image stay in the helper.
    EXPECT_LT(pdfGrowth, 2 * pixelsKb + 64 * 1024) << "kB";
}
