// A page read from a file whose coding the stored page would use again (a
// Group 4 page, LZW strips of grey or RGB) is written with the strips it was
// read with, not encoded anew: the written strips are the read ones, byte for
// byte, and read back as the same pixels; a Group 4 page whose strips check
// as sound is not even decoded. Pages of another kind, pages whose strips are
// damaged and pages a filter made are encoded as before, and damaged pages
// are read (or refused) as the decoder reads them.
#include "tests/WsxImaging/Fixtures.h"

#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/StoredForm.h"
#include "WsxImaging/FileErrors.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>
#include <random>

using namespace wsximaging;
using platform::BitmapRef;

namespace
{
// A colour photograph-like page: a lit gradient with noise.
BitmapRef colourPage(std::size_t width, std::size_t height)
{
    std::mt19937 random(11);
    return fixtures::makeBitmap(width, height, fixtures::PixelFormat::RGB24,
                                [&](std::size_t x, std::size_t y, std::uint8_t* p) {
                                    p[0] = static_cast<std::uint8_t>(180 + x % 50 + random() % 6);
                                    p[1] = static_cast<std::uint8_t>(120 + y % 90);
                                    p[2] = static_cast<std::uint8_t>((x * y) % 200 + random() % 3);
                                });
}

void writeWith(const std::string& path, const BitmapRef& page, Compression compression)
{
    auto storage = WsxImageStorage::create(path, FileTypeTiff, 1);
    storage->append(std::make_shared<WsxImageImpl>(page, FileTypeTiff, 0,
                                                   page->getFormat() == fixtures::PixelFormat::Gray1, 300, 300),
                    compression);
    storage->close();
}

struct Strips
{
    std::vector<std::vector<std::uint8_t>> data;
    std::uint16_t compression = 0, predictor = 1;
};

Strips stripsOf(const std::string& path)
{
    Strips strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return strips;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &strips.compression);
    if (strips.compression == COMPRESSION_LZW)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &strips.predictor);
    for (std::uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i)
    {
        std::vector<std::uint8_t> bytes(TIFFGetStrileByteCount(tif, i));
        TIFFReadRawStrip(tif, i, bytes.data(), static_cast<tmsize_t>(bytes.size()));
        strips.data.push_back(std::move(bytes));
    }
    TIFFClose(tif);
    return strips;
}

std::shared_ptr<WsxImage> readFirst(const std::string& path)
{
    return WsxImageStorage::open(path)->getImage(0);
}

// Reads `source` and stores it again as TIFF with `compression`, as an import
// stores a page.
std::shared_ptr<WsxImage> storeAgain(const std::string& source, const std::string& target, Compression compression)
{
    auto image = readFirst(source);
    auto storage = WsxImageStorage::create(target, FileTypeTiff, 1);
    storage->append(image, compression);
    storage->close();
    return image;
}
} // namespace

TEST(StoredForm, CodedPagesAreStoredAgainWithTheirOwnStrips)
{
    fixtures::TempDir dir;
    const BitmapRef sheet = fixtures::scannedSheet(413, 301);
    const BitmapRef colour = colourPage(157, 203);
    writeWith(dir.file("g4.tif"), sheet, CompressionCcittG4);
    writeWith(dir.file("lzw.tif"), colour, CompressionLzw);
    // Files of other writers: libtiff's tools, one strip of Group 4 from a
    // PBM, LZW without a predictor in strips of 16 rows.
    {
        std::string pbm = "P4\n413 301\n";
        for (std::size_t y = 0; y < 301; ++y)
            for (std::size_t i = 0; i < (413 + 7) / 8; ++i)
                pbm += static_cast<char>(~sheet->getRow(y)[i]);
        fixtures::writeFile(dir.file("sheet.pbm"), pbm);
    }
    fixtures::runTool("pnmtotiff -g4 " + dir.file("sheet.pbm") + " > " + dir.file("netpbm_g4.tif"));
    fixtures::runTool("tiffcp -c lzw:1 -r 16 " + dir.file("lzw.tif") + " " + dir.file("tiffcp_lzw.tif"));
    fixtures::runTool("tiffcp -c lzw:2 -r 5 " + dir.file("lzw.tif") + " " + dir.file("tiffcp_lzw2.tif"));

    struct Case
    {
        const char* file;
        Compression asked;
        BitmapRef pixels;
        std::uint16_t compression;
    };
    const Case cases[] = {
        {"g4.tif", CompressionDefault, sheet, COMPRESSION_CCITTFAX4},
        {"netpbm_g4.tif", CompressionCcittG4, sheet, COMPRESSION_CCITTFAX4},
        {"lzw.tif", CompressionDefault, colour, COMPRESSION_LZW},
        {"tiffcp_lzw.tif", CompressionLzw, colour, COMPRESSION_LZW},
        {"tiffcp_lzw2.tif", CompressionDefault, colour, COMPRESSION_LZW},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Strips source = stripsOf(dir.file(c.file));
        ASSERT_EQ(source.compression, c.compression);
        const auto image = storeAgain(dir.file(c.file), dir.file("stored.tif"), c.asked);
        EXPECT_NE(ImageConverter::getCGImage(image)->getStoredForm(), nullptr);
        EXPECT_EQ(image->getImageInfo()->compression, c.compression);
        const Strips stored = stripsOf(dir.file("stored.tif"));
        EXPECT_EQ(stored.compression, c.compression);
        EXPECT_EQ(stored.predictor, source.predictor);
        EXPECT_TRUE(stored.data == source.data) << "strips not copied as they were";
        EXPECT_EQ(fixtures::maxDifference(*ImageConverter::getCGImage(readFirst(dir.file("stored.tif"))), *c.pixels),
                  0);
    }
}

TEST(StoredForm, OtherPagesAreEncodedAnew)
{
    fixtures::TempDir dir;
    const BitmapRef sheet = fixtures::scannedSheet(250, 180);
    writeWith(dir.file("g4.tif"), sheet, CompressionCcittG4);
    writeWith(dir.file("lzw.tif"), colourPage(120, 90), CompressionLzw);
    fixtures::runTool("tiffcp -c none " + dir.file("g4.tif") + " " + dir.file("none.tif"));
    // A Group 4 strip cut short: no longer a clean page.
    std::vector<std::uint8_t> cut = fixtures::readFile(dir.file("g4.tif"));
    {
        const Strips strips = stripsOf(dir.file("g4.tif"));
        TIFF* tif = TIFFOpen(dir.file("g4.tif").c_str(), "r");
        const std::uint64_t offset = TIFFGetStrileOffset(tif, 0);
        TIFFClose(tif);
        // Garbage over the second half of the strip.
        for (std::size_t i = offset + strips.data[0].size() / 2; i < offset + strips.data[0].size(); ++i)
            cut[i] = static_cast<std::uint8_t>(i * 37);
        fixtures::writeFile(dir.file("damaged.tif"), cut);
    }

    // An uncompressed page, and a damaged one, carry nothing to copy.
    EXPECT_EQ(ImageConverter::getCGImage(readFirst(dir.file("none.tif")))->getStoredForm(), nullptr);
    try
    {
        EXPECT_EQ(ImageConverter::getCGImage(readFirst(dir.file("damaged.tif")))->getStoredForm(), nullptr);
    }
    catch (const std::exception&)
    {
        // Read row by row, the damage is an error: also fine.
    }

    // A cut-out and a turned copy of a coded page are new pixels.
    const auto image = readFirst(dir.file("g4.tif"));
    const BitmapRef page = ImageConverter::getCGImage(image);
    ASSERT_NE(page->getStoredForm(), nullptr);
    const BitmapRef cutOut = page->createWithImageInRect(platform::Rect(0, 0, 250, 100));
    EXPECT_EQ(cutOut->getStoredForm(), nullptr);
    writeWith(dir.file("cut.tif"), cutOut, CompressionCcittG4);
    EXPECT_EQ(fixtures::maxDifference(*ImageConverter::getCGImage(readFirst(dir.file("cut.tif"))), *cutOut), 0);

    // Asked for another coding, the page is encoded as asked.
    const auto asNone = storeAgain(dir.file("lzw.tif"), dir.file("none_again.tif"), CompressionNone);
    EXPECT_EQ(stripsOf(dir.file("none_again.tif")).compression, COMPRESSION_NONE);
    EXPECT_EQ(fixtures::maxDifference(*ImageConverter::getCGImage(readFirst(dir.file("none_again.tif"))),
                                      *ImageConverter::getCGImage(asNone)),
              0);
}

TEST(StoredForm, AGroup4PageGoesIntoAPdfAsItsData)
{
    fixtures::TempDir dir;
    const BitmapRef sheet = fixtures::scannedSheet(301, 207);
    writeWith(dir.file("g4.tif"), sheet, CompressionCcittG4);
    const Strips source = stripsOf(dir.file("g4.tif"));
    auto image = readFirst(dir.file("g4.tif"));
    auto pdf = WsxImageStorage::create(dir.file("page.pdf"), FileTypePdf, 1);
    pdf->append(image, CompressionDefault);
    pdf->close();
    const std::vector<std::uint8_t> bytes = fixtures::readFile(dir.file("page.pdf"));
    ASSERT_EQ(source.data.size(), 1u);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), source.data[0].begin(), source.data[0].end()), bytes.end());
    EXPECT_EQ(fixtures::maxDifference(*ImageConverter::getCGImage(readFirst(dir.file("page.pdf"))), *sheet), 0);
}

namespace
{
// A TIFF of one min-is-white page of `width` x `height` whose Group 4
// strips (of `rowsPerStrip` rows) are `strips`, written as they are.
void writeGroup4Page(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
                     const std::vector<std::vector<std::uint8_t>>& strips)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (std::size_t i = 0; i < strips.size(); ++i)
        TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(i), const_cast<std::uint8_t*>(strips[i].data()),
                          static_cast<tmsize_t>(strips[i].size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

// Group 4 strips of `rowsPerStrip` rows of `page` (1 = white).
std::vector<std::vector<std::uint8_t>> group4Strips(const platform::Bitmap& page, std::size_t rowsPerStrip)
{
    const std::size_t rowBytes = (page.getWidth() + 7) / 8;
    std::vector<std::vector<std::uint8_t>> strips;
    for (std::size_t first = 0; first < page.getHeight(); first += rowsPerStrip)
    {
        const std::size_t rows = std::min(rowsPerStrip, page.getHeight() - first);
        std::vector<std::uint8_t> black(rowBytes * rows);
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t i = 0; i < rowBytes; ++i)
                black[y * rowBytes + i] = static_cast<std::uint8_t>(~page.getRow(first + y)[i]);
        strips.push_back(platform::encodeGroup4(black.data(), rowBytes, page.getWidth(), rows));
    }
    return strips;
}

// What reading page 0 of `path` gives: its pixels and whether it keeps a
// coded form, or the error.
struct Reading
{
    std::string error;
    BitmapRef pixels;
    bool coded = false;
};

Reading readThroughStorage(const std::string& path)
{
    Reading reading;
    try
    {
        const auto image = readFirst(path);
        reading.pixels = ImageConverter::getCGImage(image);
        reading.coded = reading.pixels->getStoredForm() != nullptr;
    }
    catch (const std::exception& e)
    {
        reading.error = e.what();
    }
    return reading;
}

// The same through the decoder itself, as every page was read before pages
// could stay undecoded.
Reading readDecoding(const std::string& path)
{
    Reading reading;
    try
    {
        reading.pixels = platform::ImageSource::createWithFile(path)->createImageAtIndex(0);
        reading.coded = reading.pixels->getStoredForm() != nullptr;
    }
    catch (const platform::ImageIOError& e)
    {
        // As the storage reports it.
        reading.error = toWsxException(e).what();
    }
    return reading;
}
} // namespace

// A Group 4 page whose strips check as sound is stored again with those
// strips and is never decoded: the file is the one its decoded pixels would
// have given, and it reads back as the page.
TEST(StoredForm, Group4PagesAreCopiedWithoutDecoding)
{
    fixtures::TempDir dir;
    const BitmapRef sheet = fixtures::scannedSheet(413, 301);
    writeWith(dir.file("one_strip.tif"), sheet, CompressionCcittG4);
    writeGroup4Page(dir.file("strips_of_16.tif"), 413, 301, 16, group4Strips(*sheet, 16));
    for (const char* name : {"one_strip.tif", "strips_of_16.tif"})
    {
        SCOPED_TRACE(name);
        const auto image = readFirst(dir.file(name));
        const auto* pixels = dynamic_cast<const WsxImageImpl*>(image.get());
        ASSERT_NE(pixels, nullptr);
        EXPECT_TRUE(pixels->pixelsDeferred());
        EXPECT_EQ(image->getImageInfo()->compression, CompressionCcittG4);
        EXPECT_EQ(image->getBytesPerRow(), (413u + 7) / 8);
        auto copy = WsxImageStorage::create(dir.file("copy.tif"), FileTypeTiff, 1);
        copy->append(image, CompressionDefault);
        copy->close();
        EXPECT_TRUE(pixels->pixelsDeferred()) << "the page was decoded to be copied";
        EXPECT_TRUE(stripsOf(dir.file("copy.tif")).data == stripsOf(dir.file(name)).data);

        // The same page decoded first makes the same file.
        ASSERT_EQ(fixtures::maxDifference(*ImageConverter::getCGImage(image), *sheet), 0);
        EXPECT_FALSE(pixels->pixelsDeferred());
        const auto decodedFirst = readFirst(dir.file(name));
        ImageConverter::getCGImage(decodedFirst);
        auto again = WsxImageStorage::create(dir.file("decoded.tif"), FileTypeTiff, 1);
        again->append(decodedFirst, CompressionDefault);
        again->close();
        EXPECT_TRUE(fixtures::readFile(dir.file("copy.tif")) == fixtures::readFile(dir.file("decoded.tif")));
        EXPECT_EQ(fixtures::maxDifference(*ImageConverter::getCGImage(readFirst(dir.file("copy.tif"))), *sheet), 0);
    }

    // Data that does not decode (a form that was never checked) is reported
    // as a damaged file is.
    auto unchecked = std::make_shared<platform::StoredForm>();
    unchecked->width = 64;
    unchecked->height = 10;
    unchecked->rowsPerStrip = 10;
    unchecked->bytes = platform::makePixelsFrom(std::vector<std::uint8_t>(16, 0));
    unchecked->strips = {{0, 16}};
    const WsxImageImpl unreadable(unchecked, FileTypeTiff, CompressionCcittG4, 300, 300);
    try
    {
        unreadable.getBitmap();
        ADD_FAILURE() << "decoded";
    }
    catch (const WsxException& e)
    {
        EXPECT_EQ(e.getErrorCode(), WsxException::BadImageFile) << e.what();
    }
}

// Pages whose Group 4 data is damaged are read as the decoder reads them:
// data libtiff refuses from its first row refuses the page with the same
// error; data it decodes with a warning (a row of the wrong length, a code it
// does not know, data that ends early) gives the same pixels, encoded anew
// when stored; sound data (also with bytes after its end) keeps its strips.
TEST(StoredForm, DamagedGroup4PagesAreReadAsTheDecoderReadsThem)
{
    fixtures::TempDir dir;
    const BitmapRef sheet = fixtures::scannedSheet(250, 180);
    const std::vector<std::uint8_t> strip = group4Strips(*sheet, 180)[0];
    const auto changed = [&](const std::function<void(std::vector<std::uint8_t>&)>& change) {
        std::vector<std::uint8_t> bytes = strip;
        change(bytes);
        return bytes;
    };
    enum Outcome
    {
        Kept,
        DecodedAnew,
        Refused
    };
    const struct
    {
        const char* name;
        std::uint32_t width;
        std::vector<std::uint8_t> strip;
        Outcome outcome;
    } cases[] = {
        {"sound", 250, strip, Kept},
        {"bytes after its end", 250, changed([](auto& b) { b.insert(b.end(), 40, 0x5A); }), Kept},
        {"zeros", 250, std::vector<std::uint8_t>(strip.size(), 0), Refused},
        {"second half zeros", 250, changed([](auto& b) { std::fill(b.begin() + b.size() / 2, b.end(), 0); }),
         DecodedAnew},
        {"second half garbage", 250, changed([](auto& b) {
             for (std::size_t i = b.size() / 2; i < b.size(); ++i)
                 b[i] = static_cast<std::uint8_t>(i * 37);
         }),
         DecodedAnew},
        {"cut to a third", 250, changed([](auto& b) { b.resize(b.size() / 3); }), DecodedAnew},
        {"read 13 pixels narrower", 237, strip, DecodedAnew},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeGroup4Page(dir.file("page.tif"), c.width, 180, 180, {c.strip});
        const Reading now = readThroughStorage(dir.file("page.tif"));
        const Reading decoding = readDecoding(dir.file("page.tif"));
        EXPECT_EQ(now.error, decoding.error);
        EXPECT_EQ(now.error.empty(), c.outcome != Refused) << now.error;
        if (c.outcome == Refused || !now.pixels || !decoding.pixels)
            continue;
        EXPECT_EQ(now.coded, c.outcome == Kept);
        EXPECT_EQ(decoding.coded, now.coded);
        EXPECT_EQ(fixtures::maxDifference(*now.pixels, *decoding.pixels), 0);
    }
}
