// PDF pages are drawn by our helper process under a memory, processor time
// and clock limit: a hostile page ends in a clear error, never a hang or an
// agent that grows without end; the helper is started once per file.
#include "tests/WsxImaging/Fixtures.h"
#include "tests/support/BundledPdfHelper.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/PdfDocument.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>

using namespace wsximaging;
using fixtures::pdfOf;
using fixtures::stream;

namespace
{
std::string imagePage(std::size_t pageObject, std::size_t imageObject, const std::string& contentRef)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 " +
           std::to_string(imageObject) + " 0 R >> >> /Contents " + contentRef + " >>";
}

// One page whose single image is `imageStream`, drawn over the page.
std::string onePagePdf(const std::string& imageStream)
{
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  imagePage(3, 5, "4 0 R"), stream("", "q 72 0 0 72 0 0 cm /Im0 Do Q"), imageStream});
}

// The bytes of a JPEG file of a grey page, written by our own storage.
std::string jpegBytes(const fixtures::TempDir& dir)
{
    const std::string path = dir.file("page.jpg");
    auto storage = WsxImageStorage::create(path, FileTypeJpeg, 1);
    storage->append(
        std::make_shared<WsxImageImpl>(fixtures::grayRamp(64, 64), FileTypeJpeg, CompressionJpeg, false, 72, 72),
        CompressionDefault);
    storage->close();
    const std::vector<std::uint8_t> bytes = fixtures::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A shell script as a stand-in helper.
std::string script(const fixtures::TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir.file(name);
    fixtures::writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

struct HelperOverride
{
    explicit HelperOverride(const std::string& path) { platform::PdfPageProcess::setHelperPathForTesting(path); }
    ~HelperOverride() { platform::PdfPageProcess::setHelperPathForTesting(testsupport::bundledPdfHelper()); }
};

platform::BitmapRef drawFirstPage(const std::string& path, const platform::PdfPageLimits& limits)
{
    auto document = platform::PdfDocument::createWithFile(path, limits);
    return document->drawPage(1, 40, 40, platform::AffineTransform::identity(), platform::Rect(0, 0, 72, 72));
}

bool noChildLeft()
{
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}
} // namespace

// JBIG2 data of one page-information segment declaring a page of
// `width` x `height` bits, and an end-of-page segment.
std::string jbig2Page(std::uint32_t width, std::uint32_t height)
{
    const auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    std::string info = be32(width) + be32(height) + be32(0) + be32(0) + std::string(3, '\0');
    return be32(0) + std::string{char(48), 0, 1} + be32(std::uint32_t(info.size())) + info + // page information
           be32(1) + std::string{char(49), 0, 1} + be32(0);                                  // end of page
}

TEST(PdfDrawingLimits, HostileImageStreamsEndWithinTheHelpersLimits)
{
    // Small files on which poppler's JBIG2 decoder would take a gigabyte or
    // allocate without end: the helper's address space for the page is what
    // a 40 x 40 page needs, so it fails at once, and the page fails with -39
    // or -31 (or comes back white when poppler gives up by itself), never
    // growing the agent.
    fixtures::TempDir dir;
    const std::string image = "/Type /XObject /Subtype /Image /Width 40 /Height 40 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 1 /Filter /JBIG2Decode";
    const std::pair<const char*, std::string> files[] = {
        {"a page of 262144 x 30000 bits declared", stream(image, jbig2Page(262144, 30000))},
        {"JPEG bytes", stream(image, jpegBytes(dir))},
    };
    for (const auto& [name, imageStream] : files)
    {
        SCOPED_TRACE(name);
        const std::string path = dir.file("hostile.pdf");
        fixtures::writeFile(path, onePagePdf(imageStream));
        ASSERT_LT(fixtures::readFile(path).size(), 2048u);
        const auto started = std::chrono::steady_clock::now();
        try
        {
            const platform::BitmapRef page = ImageConverter::getCGImage(WsxImageStorage::open(path)->getImage(0));
            EXPECT_EQ(page->getWidth(), 40u);
        }
        catch (const WsxException& e)
        {
            EXPECT_TRUE(e.getErrorCode() == WsxException::BadImageFile ||
                        e.getErrorCode() == WsxException::InvalidArgument)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("PDF page"), std::string::npos) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_TRUE(noChildLeft());
    }
    // The largest helper that ended stayed far below the gigabyte asked for.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 400 * 1024) << "kB";
}

TEST(PdfDrawingLimits, AHelperThatHangsIsKilledAtTheClockLimit)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("p.pdf"),
                        onePagePdf(stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                          "/DeviceGray /BitsPerComponent 8",
                                          "\x80")));
    HelperOverride helper(script(dir, "hang", "exec sleep 60"));
    platform::PdfPageLimits limits;
    limits.wallSeconds = 1;
    const auto started = std::chrono::steady_clock::now();
    try
    {
        drawFirstPage(dir.file("p.pdf"), limits);
        ADD_FAILURE() << "a hanging helper gave a page";
    }
    catch (const platform::ImageIOError& e)
    {
        EXPECT_EQ(e.getKind(), platform::ImageIOError::Kind::TooLarge);
        EXPECT_NE(std::string(e.what()).find("longer than 1 s"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(noChildLeft());
}

TEST(PdfDrawingLimits, AHelperThatCrashesGivesADamagedPageError)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("p.pdf"),
                        onePagePdf(stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                          "/DeviceGray /BitsPerComponent 8",
                                          "\x80")));
    for (const char* body : {"kill -SEGV $$", "exit 7", "head -c 8 /dev/zero >&3"})
    {
        SCOPED_TRACE(body);
        HelperOverride helper(script(dir, "crash", body));
        try
        {
            drawFirstPage(dir.file("p.pdf"), platform::PdfPageLimits());
            ADD_FAILURE() << "a failing helper gave a page";
        }
        catch (const platform::ImageIOError& e)
        {
            EXPECT_EQ(e.getKind(), platform::ImageIOError::Kind::Corrupt) << e.what();
        }
        EXPECT_TRUE(noChildLeft());
    }
}

TEST(PdfDrawingLimits, OneHelperDrawsEveryPageOfAFile)
{
    // Three pages of one grey image each; a wrapper counts the helper's starts.
    fixtures::TempDir dir;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
    for (int page = 0; page < 3; ++page)
        objects.push_back(imagePage(3 + page, 7, "6 0 R"));
    objects.push_back(stream("", "q 72 0 0 72 0 0 cm /Im0 Do Q"));
    objects.push_back(stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8",
                             std::string("\x00\x40\x80\xC0", 4)));
    fixtures::writeFile(dir.file("three.pdf"), pdfOf(objects));
    const std::string real = platform::PdfPageProcess::helperPath();
    HelperOverride helper(
        script(dir, "counting", "echo start >> '" + dir.file("starts") + "'\nexec '" + real + "' \"$@\""));

    auto storage = WsxImageStorage::open(dir.file("three.pdf"));
    ASSERT_EQ(storage->getImageCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        const platform::BitmapRef page = ImageConverter::getCGImage(storage->getImage(i));
        EXPECT_EQ(page->getFormat(), platform::PixelFormat::Gray8); // a grey page stays grey, without alpha
        EXPECT_EQ(page->getWidth(), 2u);
        EXPECT_EQ(page->getRow(1)[1], 0xC0);
    }
    storage->close();
    EXPECT_EQ(fixtures::readFile(dir.file("starts")).size(), std::string("start\n").size());
    EXPECT_TRUE(noChildLeft());
}
