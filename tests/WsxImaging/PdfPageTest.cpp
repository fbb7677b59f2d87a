// Reading PDF pages: only pages that hold one image, drawn at the image's
// pixel size over the rectangle the image is drawn into, turned as the page
// says; black-and-white images stay bitonal. The PDF files are written here.
#include "tests/WsxImaging/Fixtures.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/PdfPageProcess.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/PdfRenderer.h"
#include "WsxImaging/WsxImageStorage.h"

#include "tests/support/BundledPdfHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

using namespace wsximaging;

namespace
{
using fixtures::pdfOf;
using fixtures::stream;

// 40 x 30 RGB image: red, green on top; blue, yellow below.
std::string quadrantData()
{
    std::string data;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
        {
            const bool right = x >= 20, bottom = y >= 15;
            const unsigned char rgb[3] = {
                static_cast<unsigned char>((!bottom && !right) || (bottom && right) ? 255 : 0),
                static_cast<unsigned char>((!bottom && right) || (bottom && right) ? 255 : 0),
                static_cast<unsigned char>(bottom && !right ? 255 : 0)};
            data.append(reinterpret_cast<const char*>(rgb), 3);
        }
    return data;
}

std::string quadrantImage(int width = 40, int height = 30)
{
    return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                      std::to_string(height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                  quadrantData());
}

// One page of 20 x 15 points (the image at 144 dpi), drawing `content`.
std::string pagePdf(const std::string& pageExtras, const std::string& resources, const std::string& content,
                    const std::vector<std::string>& more = {quadrantImage()}, const std::string& pagesExtras = "")
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pagesExtras + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 15] " + resources + " /Contents 4 0 R " + pageExtras + " >>",
        stream("", content)};
    objects.insert(objects.end(), more.begin(), more.end());
    return pdfOf(objects);
}

const std::string kOneImage = "/Resources << /XObject << /Im0 5 0 R >> >>";
const std::string kDrawImage = "q 20 0 0 15 0 0 cm /Im0 Do Q";

std::array<std::uint8_t, 3> rgbAt(const platform::Bitmap& bitmap, std::size_t x, std::size_t y)
{
    std::uint8_t rgba[4];
    platform::PixelRowReader(bitmap).read(y, x, 1, platform::RowLayout::RGBA32, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}

using RGB = std::array<std::uint8_t, 3>;
const RGB kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

platform::BitmapRef readPage(const std::string& path, std::size_t index = 0)
{
    return ImageConverter::getCGImage(WsxImageStorage::open(path)->getImage(index));
}

WsxException errorReading(const std::string& path)
{
    try
    {
        readPage(path);
    }
    catch (const WsxException& e)
    {
        return e;
    }
    ADD_FAILURE() << "page read without an error";
    return WsxException(WsxException::UnknownError);
}
} // namespace

TEST(PdfPages, AnImageOnlyPageReadsAtTheImagesPixelSize)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("a.pdf"), pagePdf("", kOneImage, kDrawImage));
    auto storage = WsxImageStorage::open(dir.file("a.pdf"));
    ASSERT_EQ(storage->getImageCount(), 1u);
    auto image = storage->getImage(0);
    const ImageInfo& info = *image->getImageInfo();
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    EXPECT_EQ(info.xdpi, 144);
    EXPECT_EQ(info.fileType, FileTypePdf);
    EXPECT_EQ(info.compression, 1);
    const auto bitmap = ImageConverter::getCGImage(image);
    EXPECT_EQ(rgbAt(*bitmap, 0, 0), kRed);
    EXPECT_EQ(rgbAt(*bitmap, 39, 0), kGreen);
    EXPECT_EQ(rgbAt(*bitmap, 0, 29), kBlue);
    EXPECT_EQ(rgbAt(*bitmap, 39, 29), kYellow);
    EXPECT_EQ(rgbAt(*bitmap, 19, 14), kRed);
    EXPECT_EQ(rgbAt(*bitmap, 20, 15), kYellow);
}

// Pages that are not one image are refused; the renderer's text-PDF mode
// draws each of them whole at the resolution chosen, in the page helper.
TEST(PdfPages, PagesThatAreNotOneImageAreRefusedUnlessTheTextPdfModeIsOn)
{
    struct Case
    {
        const char* name;
        std::string pdf;
        unsigned dpi; // in the text-PDF mode
        // A point drawn black and one left white, in bitmap pixels.
        std::size_t blackX, blackY, whiteX, whiteY;
    };
    const std::string kText = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
    const Case cases[] = {
        {"two images",
         pagePdf("", "/Resources << /XObject << /Im0 5 0 R /Im1 6 0 R >> >>",
                 "q 10 0 0 15 10 0 cm /Im0 Do Q 0 0 10 10 re f", {quadrantImage(), quadrantImage(8, 6)}),
         72, 3, 12, 2, 2},
        {"one image under two names",
         pagePdf("", "/Resources << /XObject << /Im0 5 0 R /Im1 5 0 R >> >>", "0 0 10 10 re f"), 144, 5, 25, 35, 5},
        {"no image", pagePdf("", "/Resources << /XObject << >> >>", "0 0 10 10 re f"), 216, 10, 40, 50, 10},
        {"no resources", pagePdf("", "", "0 0 10 10 re f"), 144, 5, 25, 35, 5},
        {"a form, not an image",
         pagePdf("", kOneImage, "0 0 10 10 re f", {stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "")}), 144,
         5, 25, 35, 5},
        // Text only: one letter whose outline is stroked 6 points wide, a
        // black blot from x 1 to about 13 points, y 1 to 15.
        {"text and no image", pagePdf("", kText, "6 w BT /F1 12 Tf 2 Tr 1 4 Td (H) Tj ET"), 288, 16, 28, 72, 52},
    };
    fixtures::TempDir dir;
    const std::string starts = dir.file("starts");
    const std::string wrapper = dir.file("counting-helper");
    fixtures::writeFile(wrapper, "#!/bin/sh\necho start >> '" + starts + "'\nexec '" + testsupport::bundledPdfHelper() +
                                     "' \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir.file("b.pdf"), c.pdf);
        const WsxException error = errorReading(dir.file("b.pdf"));
        EXPECT_EQ(error.getErrorCode(), WsxException::BadImageFile);
        EXPECT_STREQ(error.what(), "Image file is bad, error in format. Details: Specified PDF file isn't image-only.");

        PdfRenderer renderer(dir.file("b.pdf"));
        EXPECT_EQ(renderer.getRenderingDpi(), 72u);
        EXPECT_FALSE(renderer.getTextPdfRenderingEnabled());
        renderer.setTextPdfRenderingEnabled(true);
        renderer.setRenderingDpi(c.dpi);
        EXPECT_TRUE(renderer.getTextPdfRenderingEnabled());
        EXPECT_EQ(renderer.getRenderingDpi(), c.dpi);
        std::remove(starts.c_str());
        platform::PdfPageProcess::setHelperPathForTesting(wrapper);
        const platform::BitmapRef page = renderer.getPage(0);
        platform::PdfPageProcess::setHelperPathForTesting(testsupport::bundledPdfHelper());
        EXPECT_EQ(fixtures::readFile(starts).size(), std::string("start\n").size()); // drawn by the helper
        EXPECT_EQ(page->getWidth(), 20u * c.dpi / 72);
        EXPECT_EQ(page->getHeight(), 15u * c.dpi / 72);
        EXPECT_EQ(rgbAt(*page, c.blackX, c.blackY), (RGB{0, 0, 0}));
        EXPECT_EQ(rgbAt(*page, c.whiteX, c.whiteY), (RGB{255, 255, 255}));

        renderer.setTextPdfRenderingEnabled(false);
        try
        {
            renderer.getPage(0);
            ADD_FAILURE() << "drawn with the text-PDF mode off";
        }
        catch (const WsxException& e)
        {
            EXPECT_EQ(e.getErrorCode(), WsxException::BadImageFile);
        }
    }
}

TEST(PdfPages, DrawingOverTheImageStillCountsAndIsDrawn)
{
    fixtures::TempDir dir;
    // A black square over the top-left corner of the image.
    fixtures::writeFile(dir.file("c.pdf"), pagePdf("", kOneImage, kDrawImage + " 0 g 0 10 5 5 re f"));
    const auto bitmap = readPage(dir.file("c.pdf"));
    EXPECT_EQ(rgbAt(*bitmap, 2, 2), (RGB{0, 0, 0}));
    EXPECT_EQ(rgbAt(*bitmap, 15, 2), kRed);
    EXPECT_EQ(rgbAt(*bitmap, 39, 29), kYellow);
}

TEST(PdfPages, ResourcesInheritedFromThePageTreeCount)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("d.pdf"), pagePdf("", "", kDrawImage, {quadrantImage()}, kOneImage));
    const auto bitmap = readPage(dir.file("d.pdf"));
    EXPECT_EQ(bitmap->getWidth(), 40u);
    EXPECT_EQ(rgbAt(*bitmap, 39, 29), kYellow);
}

TEST(PdfPages, APageTurnedByAQuarterKeepsAllItsContent)
{
    fixtures::TempDir dir;
    // Shown turned clockwise: the image's top-left corner goes top right.
    fixtures::writeFile(dir.file("e.pdf"), pagePdf("/Rotate 90", kOneImage, kDrawImage));
    const auto bitmap = readPage(dir.file("e.pdf"));
    ASSERT_EQ(bitmap->getWidth(), 30u);
    ASSERT_EQ(bitmap->getHeight(), 40u);
    EXPECT_EQ(rgbAt(*bitmap, 1, 1), kBlue);
    EXPECT_EQ(rgbAt(*bitmap, 28, 1), kRed);
    EXPECT_EQ(rgbAt(*bitmap, 28, 38), kGreen);
    EXPECT_EQ(rgbAt(*bitmap, 1, 38), kYellow);
    // Every pixel of the image is there once: the quadrants are 15 x 20 each.
    std::size_t red = 0;
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 0; x < 30; ++x)
            red += rgbAt(*bitmap, x, y) == kRed;
    EXPECT_EQ(red, 300u);
}

TEST(PdfPages, AnImageBelow72DpiFillsItsBitmap)
{
    fixtures::TempDir dir;
    // 40 x 30 pixels on a page of 80 x 60 points (36 dpi).
    std::string pdf = pagePdf("", kOneImage, "q 80 0 0 60 0 0 cm /Im0 Do Q");
    pdf.replace(pdf.find("[0 0 20 15]"), 11, "[0 0 80 60]");
    fixtures::writeFile(dir.file("f.pdf"), pdf); // offsets move by 0 bytes: same length
    const auto bitmap = readPage(dir.file("f.pdf"));
    EXPECT_EQ(bitmap->getWidth(), 40u);
    EXPECT_EQ(rgbAt(*bitmap, 0, 0), kRed);
    EXPECT_EQ(rgbAt(*bitmap, 39, 29), kYellow);
}

TEST(PdfPages, HugeDeclaredImagesAndMissingPagesFail)
{
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("g.pdf"), pagePdf("", kOneImage, kDrawImage, {quadrantImage(100000000, 100)}));
    EXPECT_EQ(errorReading(dir.file("g.pdf")).getErrorCode(), WsxException::InvalidArgument);
    fixtures::writeFile(dir.file("h.pdf"), pagePdf("", kOneImage, kDrawImage));
    EXPECT_THROW(WsxImageStorage::open(dir.file("h.pdf"))->getImage(1), std::out_of_range);
}

TEST(PdfPages, APictureSmallerThanItsPageReadsAtItsOwnScale)
{
    // The 40 x 30 image on a page of 80 x 60 points, drawn into a part of
    // it: the bitmap is the image, pixel for pixel, at the scale it is
    // drawn; a picture that leaves the crop box falls back to the crop box.
    struct Case
    {
        const char* name;
        const char* content;
        int xdpi, ydpi;
        bool exact;
    };
    const Case cases[] = {
        {"at 72 dpi, off centre", "q 40 0 0 30 30 5 cm /Im0 Do Q", 72, 72, true},
        {"squeezed across", "q 1 0 0 1 5 5 cm q 20 0 0 30 0 0 cm /Im0 Do Q Q", 144, 72, true},
        {"placed by two transforms", "q 2 0 0 2 0 0 cm q 20 0 0 15 1 1 cm /Im0 Do Q Q", 72, 72, true},
        {"mirrored", "q -40 0 0 30 70 5 cm /Im0 Do Q", 72, 72, false},
        {"out of the crop box", "q 40 0 0 30 60 5 cm /Im0 Do Q", 36, 36, false},
        {"drawn twice", "q 40 0 0 30 0 0 cm /Im0 Do Q q 40 0 0 30 40 30 cm /Im0 Do Q", 36, 36, false},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string pdf =
            pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 80 60] " + kOneImage + " /Contents 4 0 R >>",
                   stream("", c.content), quadrantImage()});
        fixtures::writeFile(dir.file("p.pdf"), pdf);
        auto image = WsxImageStorage::open(dir.file("p.pdf"))->getImage(0);
        const ImageInfo& info = *image->getImageInfo();
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        EXPECT_EQ(info.xdpi, c.xdpi);
        EXPECT_EQ(info.ydpi, c.ydpi);
        if (!c.exact)
            continue;
        const auto bitmap = ImageConverter::getCGImage(image);
        EXPECT_EQ(rgbAt(*bitmap, 0, 0), kRed);
        EXPECT_EQ(rgbAt(*bitmap, 19, 14), kRed);
        EXPECT_EQ(rgbAt(*bitmap, 20, 0), kGreen);
        EXPECT_EQ(rgbAt(*bitmap, 0, 29), kBlue);
        EXPECT_EQ(rgbAt(*bitmap, 39, 29), kYellow);
    }
}

TEST(PdfPages, AnImagePlacedTurnedKeepsThePagesProportions)
{
    // A portrait page of 15 x 20 points filled by the 40 x 30 image turned
    // by a quarter in the content stream: the bitmap has the image's pixel
    // size and the page fits it without stretching, centred between white
    // bands, at 1.5 pixels a point.
    const std::string pdf =
        pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 15 20] " + kOneImage + " /Contents 4 0 R >>",
               stream("", "q 0 20 -15 0 15 0 cm /Im0 Do Q"), quadrantImage()});
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("t.pdf"), pdf);
    auto image = WsxImageStorage::open(dir.file("t.pdf"))->getImage(0);
    EXPECT_EQ(image->getImageInfo()->xdpi, 108);
    EXPECT_EQ(image->getImageInfo()->ydpi, 108);
    const auto bitmap = ImageConverter::getCGImage(image);
    ASSERT_EQ(bitmap->getWidth(), 40u);
    ASSERT_EQ(bitmap->getHeight(), 30u);
    const RGB white{255, 255, 255};
    for (std::size_t y : {1u, 15u, 28u})
        for (std::size_t x : {0u, 7u, 33u, 39u})
        {
            EXPECT_EQ(rgbAt(*bitmap, x, y), white) << x << ", " << y;
        }
    // The image's top-left corner lies at the page's bottom left.
    EXPECT_EQ(rgbAt(*bitmap, 14, 7), kGreen);
    EXPECT_EQ(rgbAt(*bitmap, 26, 7), kYellow);
    EXPECT_EQ(rgbAt(*bitmap, 14, 22), kRed);
    EXPECT_EQ(rgbAt(*bitmap, 26, 22), kBlue);
}

TEST(PdfPages, ABlackAndWhiteImageStaysBitonalUnlessShadesAreDrawnOverIt)
{
    // 16 x 8 pixels of 1 bit, black on the left half.
    std::string bits;
    for (int y = 0; y < 8; ++y)
        bits += std::string("\x00\xFF", 2);
    const std::string image = stream("/Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceGray"
                                     " /BitsPerComponent 1",
                                     bits);
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("bw.pdf"), pagePdf("", kOneImage, kDrawImage, {image}));
    auto bitonal = WsxImageStorage::open(dir.file("bw.pdf"))->getImage(0);
    EXPECT_EQ(*bitonal->getImageInfo()->colorFormat, ColorFormat(0, 1, 1));
    EXPECT_EQ(rgbAt(*ImageConverter::getCGImage(bitonal), 7, 4), (RGB{0, 0, 0}));
    EXPECT_EQ(rgbAt(*ImageConverter::getCGImage(bitonal), 8, 4), (RGB{255, 255, 255}));

    fixtures::writeFile(dir.file("shaded.pdf"), pagePdf("", kOneImage, kDrawImage + " 0.5 g 10 0 5 5 re f", {image}));
    auto shaded = WsxImageStorage::open(dir.file("shaded.pdf"))->getImage(0);
    EXPECT_EQ(*shaded->getImageInfo()->colorFormat, ColorFormat(0, 8, 1));
}
