// A PDF page that shows nothing but a black-and-white image put pixel on
// pixel is made from the image's samples as a 1-bit page; it must be, pixel
// for pixel, what drawing the page into a 32-bit surface gives (every value
// 0 or 255 there). Checked for every way the samples are coded (none, Flate,
// CCITT Group 4 and Group 3, JBIG2, files of img2pdf), for stencil masks and
// Decode arrays, for every quarter turn of the page, mirrored and scaled
// placements and a crop box that cuts the image. Pages that show anything
// else are drawn as before. A Group 4 page is stored as the Group 4 data it
// came with.
#include "tests/WsxImaging/Fixtures.h"

#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/StoredForm.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/PdfRenderer.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

using namespace wsximaging;
using platform::BitmapRef;

namespace
{
constexpr std::size_t kWidth = 203, kHeight = 150;

const BitmapRef& sheet()
{
    static const BitmapRef page = fixtures::scannedSheet(kWidth, kHeight);
    return page;
}

// Rows of the sheet as 1-bit samples: 1 for white, or 1 for black.
std::string samples(bool blackIsOne)
{
    std::string rows;
    const std::size_t rowBytes = (kWidth + 7) / 8;
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            rows += static_cast<char>(blackIsOne ? ~sheet()->getRow(y)[i] : sheet()->getRow(y)[i]);
    return rows;
}

std::string flate(const std::string& data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
    out.resize(size);
    return out;
}

std::string group4(bool whiteIsBlackRun)
{
    // encodeGroup4 codes 1 bits as black runs.
    const std::string bits = samples(!whiteIsBlackRun);
    const auto data =
        platform::encodeGroup4(reinterpret_cast<const std::uint8_t*>(bits.data()), (kWidth + 7) / 8, kWidth, kHeight);
    return std::string(data.begin(), data.end());
}

// Group 3 (one-dimensional, with end-of-line codes) by libtiff.
std::string group3(const fixtures::TempDir& dir)
{
    const std::string path = dir.file("g3.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(kWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(kHeight));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(kHeight));
    const std::string bits = samples(true);
    for (std::size_t y = 0; y < kHeight; ++y)
        TIFFWriteScanline(tif, const_cast<char*>(bits.data() + y * ((kWidth + 7) / 8)), std::uint32_t(y), 0);
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    std::string data(TIFFGetStrileByteCount(tif, 0), '\0');
    TIFFReadRawStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size()));
    TIFFClose(tif);
    return data;
}

// An embedded JBIG2 stream (no file header, no end-of-page segment, as PDF
// has it): the page, one generic region coded with MMR (which is Group 4
// with 1 for black).
std::string jbig2()
{
    const auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    const auto segment = [&](std::uint32_t number, char type, const std::string& data) {
        return be32(number) + std::string{type, 0, 1} + be32(std::uint32_t(data.size())) + data;
    };
    const std::string page = be32(kWidth) + be32(kHeight) + be32(0) + be32(0) + std::string(3, '\0');
    const std::string region = be32(kWidth) + be32(kHeight) + be32(0) + be32(0) + std::string(1, '\0') + // OR
                               std::string(1, '\1') + group4(false);                                     // MMR
    return segment(0, 48, page) + segment(1, 38, region);
}

struct Page
{
    std::string imageDictionary; // after /Subtype /Image /Width /Height
    std::string imageData;
    std::string content = "q 203 0 0 150 0 0 cm /Im0 Do Q"; // 72 dpi
    std::string pageExtras = {};
    std::string mediaBox = "[0 0 203 150]";
};

std::string pagePdf(const Page& page)
{
    return fixtures::pdfOf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox " + page.mediaBox +
             " /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R " + page.pageExtras + " >>",
         fixtures::stream("", page.content),
         fixtures::stream("/Type /XObject /Subtype /Image /Width 203 /Height 150 " + page.imageDictionary,
                          page.imageData)});
}

const std::string kGray = "/ColorSpace /DeviceGray /BitsPerComponent 1 ";

BitmapRef readPage(const std::string& path, bool asBits)
{
    PdfRenderer renderer(path);
    renderer.setBitonalPagesAsBits(asBits);
    return renderer.getPage(0);
}

// Black pixels as 1: the 1-bit page, or the drawn page (which must hold
// only 0 and 255).
std::vector<std::uint8_t> blackOf(const platform::Bitmap& page)
{
    std::vector<std::uint8_t> black;
    const platform::PixelRowReader reader(page);
    std::vector<std::uint8_t> row(page.getWidth());
    for (std::size_t y = 0; y < page.getHeight(); ++y)
    {
        reader.read(y, platform::RowLayout::Gray8, row.data());
        for (std::uint8_t v : row)
        {
            EXPECT_TRUE(v == 0 || v == 255) << "a shade " << int(v) << " in row " << y;
            black.push_back(v == 0);
        }
    }
    return black;
}
} // namespace

TEST(PdfBitonalPages, AreTheDrawnPagePixelForPixel)
{
    fixtures::TempDir dir;
    const std::string g4 = "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 203 /Rows 150 >> ";
    const struct Case
    {
        const char* name;
        Page page;
        bool theSheet; // the page shows the sheet itself, upright
    } cases[] = {
        {"uncompressed", {kGray, samples(false)}, true},
        {"Flate", {kGray + "/Filter /FlateDecode", flate(samples(false))}, true},
        {"Flate over ASCII hex",
         {kGray + "/Filter [/AHx /Fl]",
          [] {
              static const char* digits = "0123456789abcdef";
              std::string hex;
              for (unsigned char c : flate(samples(false)))
                  hex += std::string{digits[c >> 4], digits[c & 15]};
              return hex + ">";
          }()},
         true},
        {"Decode [1 0]", {kGray + "/Decode [1 0] /Filter /FlateDecode", flate(samples(true))}, true},
        {"Group 4", {kGray + g4, group4(false)}, true},
        {"Group 4, BlackIs1",
         {kGray + "/Filter [/CCITTFaxDecode] /DecodeParms [<< /K -1 /Columns 203 /BlackIs1 true >>]", group4(true)},
         true},
        {"Group 4, BlackIs1, Decode [1 0]",
         {kGray + "/Decode [1 0] /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 203 /BlackIs1 true >>",
          group4(false)},
         true},
        {"Group 3",
         {kGray + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 203 /Rows 150 /EndOfLine true >>",
          group3(dir)},
         true},
        {"JBIG2", {kGray + "/Filter /JBIG2Decode", jbig2()}, true},
        {"stencil mask", {"/ImageMask true /Filter /FlateDecode", flate(samples(false))}, true},
        {"stencil mask, Decode [1 0]", {"/ImageMask true /Decode [1 0]", samples(true)}, true},
        {"stencil mask, Group 4", {"/ImageMask true " + g4, group4(false)}, true},
        {"turned a quarter", {kGray + g4, group4(false), "q 203 0 0 150 0 0 cm /Im0 Do Q", "/Rotate 90"}, false},
        {"turned a half", {kGray, samples(false), "q 203 0 0 150 0 0 cm /Im0 Do Q", "/Rotate 180"}, false},
        {"turned three quarters",
         {kGray + "/Filter /JBIG2Decode", jbig2(), "q 203 0 0 150 0 0 cm /Im0 Do Q", "/Rotate 270"},
         false},
        {"mirrored", {kGray + g4, group4(false), "q -203 0 0 150 203 0 cm /Im0 Do Q"}, false},
        {"upside down, stencil mask",
         {"/ImageMask true /Decode [1 0]", samples(true), "q 203 0 0 -150 0 150 cm /Im0 Do Q", "/Rotate 90"},
         false},
        {"scaled into a larger page",
         {kGray + g4, group4(false), "q 1 0 0 1 40 30 cm q 101.5 0 0 75 0 0 cm /Im0 Do Q Q", "", "[0 0 300 200]"},
         true},
        {"out of the crop box by whole pixels", {kGray + g4, group4(false), "q 203 0 0 150 10 -3 cm /Im0 Do Q"}, false},
        {"a crop box cutting the image along pixel edges",
         {kGray + g4, group4(false), "q 101.5 0 0 75 0 0 cm /Im0 Do Q", "/CropBox [0.5 0 101.5 74.5]",
          "[0 0 101.5 75]"},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir.file("page.pdf"), pagePdf(c.page));
        const BitmapRef bits = readPage(dir.file("page.pdf"), true);
        const BitmapRef drawn = readPage(dir.file("page.pdf"), false);
        EXPECT_EQ(bits->getFormat(), platform::PixelFormat::Gray1) << "the page was drawn";
        EXPECT_NE(drawn->getFormat(), platform::PixelFormat::Gray1);
        ASSERT_EQ(bits->getWidth(), drawn->getWidth());
        ASSERT_EQ(bits->getHeight(), drawn->getHeight());
        const std::vector<std::uint8_t> black = blackOf(*bits);
        const std::vector<std::uint8_t> drawnBlack = blackOf(*drawn);
        EXPECT_EQ(std::mismatch(black.begin(), black.end(), drawnBlack.begin()).first - black.begin(),
                  std::ptrdiff_t(black.size()))
            << "not the drawn page from this pixel (row after row) on";
        if (c.theSheet)
        {
            EXPECT_EQ(fixtures::maxDifference(*bits, *sheet()), 0) << "not the sheet";
        }
        // Never a blank page: the sheet's ink is there.
        EXPECT_GT(std::count(black.begin(), black.end(), 1), 2000);
    }
}

TEST(PdfBitonalPages, ImagesThatAreNotPutPixelOnPixelOrPagesShowingMoreAreDrawn)
{
    fixtures::TempDir dir;
    const struct Case
    {
        const char* name;
        Page page;
    } cases[] = {
        {"text over the image", {kGray, samples(false), "q 203 0 0 150 0 0 cm /Im0 Do Q BT /F1 12 Tf (a) Tj ET"}},
        {"a grey rectangle over it", {kGray, samples(false), "q 203 0 0 150 0 0 cm /Im0 Do Q 0.5 g 0 0 9 9 re f"}},
        {"turned by the content", {kGray, samples(false), "q 0 150 -203 0 203 0 cm /Im0 Do Q", "", "[0 0 203 203]"}},
        {"out of the crop box, half a pixel off", {kGray, samples(false), "q 203 0 0 150 10.5 0 cm /Im0 Do Q"}},
        {"an annotation",
         {kGray, samples(false), "q 203 0 0 150 0 0 cm /Im0 Do Q",
          "/Annots [<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] >>]"}},
        {"a colour key mask", {kGray + "/Mask [0 0]", samples(false)}},
        {"a crop box cutting the image between pixel edges",
         {kGray, samples(false), "q 101.5 0 0 75 0 0 cm /Im0 Do Q", "/CropBox [0.4 0.4 101.5 74.8]", "[0 0 101.5 75]"}},
        {"an 8-bit image",
         {"/ColorSpace /DeviceGray /BitsPerComponent 8", std::string(std::size_t(kWidth) * kHeight, '\x80')}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir.file("page.pdf"), pagePdf(c.page));
        EXPECT_NE(readPage(dir.file("page.pdf"), true)->getFormat(), platform::PixelFormat::Gray1);
    }
}

TEST(PdfBitonalPages, DamagedSamplesAreLeftToTheDrawing)
{
    // Group 4 data cut short and JBIG2 data with a broken region: the page
    // is what the drawing makes of it, whichever road reads it.
    fixtures::TempDir dir;
    const std::string cut = group4(false).substr(0, group4(false).size() / 2);
    std::string broken = jbig2();
    for (std::size_t i = broken.size() / 2; i < broken.size(); ++i)
        broken[i] = static_cast<char>(i * 131);
    for (const Page& page :
         {Page{kGray + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 203 >>", cut},
          // poppler takes no array of parameters for one filter named alone.
          Page{kGray + "/Filter /CCITTFaxDecode /DecodeParms [<< /K -1 /Columns 203 >>]", group4(false)},
          Page{kGray + "/Filter /FlateDecode /DecodeParms [<< /Predictor 2 /Columns 203 >>]", flate(samples(false))},
          Page{kGray + "/Filter /JBIG2Decode", broken},
          Page{kGray + "/Filter /FlateDecode", flate(samples(false)).substr(0, 300)}})
    {
        fixtures::writeFile(dir.file("page.pdf"), pagePdf(page));
        const BitmapRef bits = readPage(dir.file("page.pdf"), true);
        const BitmapRef drawn = readPage(dir.file("page.pdf"), false);
        EXPECT_EQ(fixtures::maxDifference(*bits, *drawn), 0);
    }
}

TEST(PdfBitonalPages, AGroup4PageIsStoredAsTheDataItCameWith)
{
    // What an import does with each page: read it, store it as TIFF with the
    // default compression. img2pdf's page of a Group 4 TIFF, and one of ours.
    fixtures::TempDir dir;
    {
        auto storage = WsxImageStorage::create(dir.file("sheet.tif"), FileTypeTiff, 1);
        storage->append(std::make_shared<WsxImageImpl>(sheet(), FileTypeTiff, 0, true, 300, 300), CompressionCcittG4);
        storage->close();
    }
    fixtures::runTool("img2pdf -o " + dir.file("img2pdf.pdf") + " " + dir.file("sheet.tif"));
    fixtures::writeFile(
        dir.file("ours.pdf"),
        pagePdf({kGray + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 203 >>", group4(false)}));
    for (const char* name : {"img2pdf.pdf", "ours.pdf"})
    {
        SCOPED_TRACE(name);
        auto image = WsxImageStorage::open(dir.file(name))->getImage(0);
        const BitmapRef page = ImageConverter::getCGImage(image);
        ASSERT_NE(page->getStoredForm(), nullptr);
        auto stored = WsxImageStorage::create(dir.file("O_0.tif"), FileTypeTiff, 1);
        stored->append(image, CompressionDefault);
        stored->close();
        EXPECT_EQ(image->getImageInfo()->compression, CompressionCcittG4);
        // The stored strip is the PDF's Group 4 data, and reads as the sheet.
        TIFF* tif = TIFFOpen(dir.file("O_0.tif").c_str(), "r");
        std::vector<std::uint8_t> strip(TIFFGetStrileByteCount(tif, 0));
        TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
        TIFFClose(tif);
        const auto& form = *page->getStoredForm();
        EXPECT_TRUE(std::equal(strip.begin(), strip.end(), form.stripData(0), form.stripData(0) + form.stripLength(0)));
        const std::vector<std::uint8_t> pdf = fixtures::readFile(dir.file(name));
        EXPECT_NE(std::search(pdf.begin(), pdf.end(), strip.begin(), strip.end()), pdf.end());
        auto back = WsxImageStorage::open(dir.file("O_0.tif"))->getImage(0);
        EXPECT_EQ(fixtures::maxDifference(*ImageConverter::getCGImage(back), *sheet()), 0);
    }
}
