// Writing every accepted pair of file type and compression and reading it
// back: size, resolution, colour format and pixels.
#include "tests/WsxImaging/Fixtures.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

using namespace wsximaging;
using fixtures::TempDir;

namespace
{
enum class Kind
{
    Gray,
    RGB,
    Indexed,
    Bitonal
};

const char* nameOf(Kind kind)
{
    switch (kind)
    {
    case Kind::Gray:
        return "grey";
    case Kind::RGB:
        return "RGB";
    case Kind::Indexed:
        return "indexed";
    default:
        return "bitonal";
    }
}

platform::BitmapRef bitmapOf(Kind kind)
{
    switch (kind)
    {
    case Kind::Gray:
        return fixtures::grayRamp();
    case Kind::RGB:
        return fixtures::rgbPattern();
    case Kind::Indexed:
        return fixtures::indexedPattern();
    default:
        return fixtures::bitonalChecker();
    }
}

std::shared_ptr<WsxImage> imageOf(Kind kind)
{
    // Unequal resolutions catch an exchange of x and y.
    return std::make_shared<WsxImageImpl>(bitmapOf(kind), 0, 0, false, 300, 200);
}

struct Pair
{
    FileType fileType;
    Compression compression;
    int recorded; // compression recorded by append
};

// Every pair the storage accepts; TIFF's recorded default depends on the image.
const std::vector<Pair>& acceptedPairs()
{
    static const std::vector<Pair> pairs = {
        {FileTypeNone, CompressionDefault, -1},        {FileTypeNone, CompressionNone, 1},
        {FileTypeNone, CompressionCcittG4, -1},        {FileTypeNone, CompressionLzw, 5},
        {FileTypeTiff, CompressionDefault, -1},        {FileTypeTiff, CompressionNone, 1},
        {FileTypeTiff, CompressionCcittG4, -1},        {FileTypeTiff, CompressionLzw, 5},
        {FileTypeJpeg, CompressionDefault, 6},         {FileTypeJpeg, CompressionJpeg, 6},
        {FileTypePdf, CompressionDefault, 1},          {FileTypePdf, CompressionNone, 1},
        {FileTypePng, CompressionDefault, 1},          {FileTypePng, CompressionNone, 1},
        {FileTypeJpeg2000, CompressionDefault, 50016}, {FileTypeJpeg2000, CompressionJpeg2000, 50016},
        {FileTypeBmp, CompressionDefault, 1},          {FileTypeBmp, CompressionNone, 1},
        {FileTypeGif, CompressionDefault, 5},          {FileTypeGif, CompressionLzw, 5},
    };
    return pairs;
}

// The colour format a kind comes back with from a file type.
ColorFormat expectedFormat(FileType type, Kind kind)
{
    const ColorFormat gray(0, 8, 1), rgb(4, 8, 3), indexed(3, 8, 1), bitonal(0, 1, 1);
    if (type == FileTypePdf) // pages are drawn; grey stays grey, black and white bitonal
        return kind == Kind::Gray ? gray : kind == Kind::Bitonal ? bitonal : rgb;
    if (type == FileTypeJpeg2000 && kind == Kind::Bitonal) // written as 8-bit grey of the same pixels
        return gray;
    switch (kind)
    {
    case Kind::Gray:
        return gray;
    case Kind::RGB:
        return type == FileTypeGif ? indexed : rgb; // GIF holds palettes only
    case Kind::Indexed:
        return (type == FileTypeJpeg || type == FileTypeJpeg2000) ? rgb : indexed;
    default:
        return type == FileTypeJpeg ? gray : bitonal;
    }
}

// Largest channel difference accepted after the round trip: JPEG at quality
// 100 without subsampling (4 measured), and GIF's palette reduction of an
// image of more than 256 colours.
int tolerance(FileType type, Kind kind)
{
    if (type == FileTypeJpeg)
        return 6;
    if (type == FileTypeGif && kind == Kind::RGB)
        return 64;
    return 0;
}

int recordedFor(const Pair& pair, Kind kind)
{
    if (pair.recorded >= 0)
        return pair.recorded;
    // TIFF: Group 4 for bitonal images, LZW for everything else (Group 4
    // asked for a colour image is written as LZW).
    return kind == Kind::Bitonal ? 4 : 5;
}
} // namespace

TEST(StorageRoundTrip, EveryAcceptedPairKeepsSizeResolutionAndPixels)
{
    TempDir dir;
    for (const Pair& pair : acceptedPairs())
        for (Kind kind : {Kind::Gray, Kind::RGB, Kind::Indexed, Kind::Bitonal})
        {
            SCOPED_TRACE(std::string(nameOf(kind)) + " as " + std::to_string(pair.fileType) + "/" +
                         std::to_string(pair.compression));
            const std::string path = dir.file("page");
            std::shared_ptr<WsxImage> image = imageOf(kind);
            {
                auto storage = WsxImageStorage::create(path, pair.fileType, 1);
                storage->append(image, pair.compression);
                storage->close();
            }
            EXPECT_EQ(image->getImageInfo()->compression, recordedFor(pair, kind));
            EXPECT_EQ(image->getImageInfo()->fileType, pair.fileType);

            auto storage = WsxImageStorage::open(path);
            ASSERT_EQ(storage->getImageCount(), 1u);
            std::shared_ptr<WsxImage> read = storage->getImage(0);
            const ImageInfo& info = *read->getImageInfo();
            EXPECT_EQ(info.fileType, pair.fileType == FileTypeNone ? FileTypeTiff : pair.fileType);
            EXPECT_EQ(info.width, 37);
            EXPECT_EQ(info.height, 23);
            if (pair.fileType != FileTypeGif)
            {
                EXPECT_EQ(info.xdpi, 300);
                EXPECT_EQ(info.ydpi, 200);
            }
            EXPECT_EQ(*info.colorFormat, expectedFormat(pair.fileType, kind))
                << info.colorFormat->photometric << "/" << info.colorFormat->bitsPerComponent << "/"
                << info.colorFormat->components;
            EXPECT_LE(fixtures::maxDifference(*bitmapOf(kind), *ImageConverter::getCGImage(read)),
                      tolerance(pair.fileType, kind));
            // What reading reports is a compression the file type accepts again.
            EXPECT_NO_THROW(WsxImageStorage::create(dir.file("again"), static_cast<FileType>(info.fileType), 1)
                                ->append(read, static_cast<Compression>(info.compression)));
        }
}

TEST(StorageRoundTrip, GifKeepsAnRgbImageOfAtMost256ColoursExactly)
{
    TempDir dir;
    auto bitmap =
        fixtures::makeBitmap(40, 30, platform::PixelFormat::RGB24, [](std::size_t x, std::size_t y, std::uint8_t* p) {
            p[0] = static_cast<std::uint8_t>(16 * (x % 16));
            p[1] = static_cast<std::uint8_t>(16 * (y % 16));
            p[2] = 77;
        });
    auto storage = WsxImageStorage::create(dir.file("a.gif"), FileTypeGif, 1);
    storage->append(std::make_shared<WsxImageImpl>(bitmap, 0, 0, false, 0, 0), CompressionDefault);
    storage->close();
    auto read = WsxImageStorage::open(dir.file("a.gif"))->getImage(0);
    EXPECT_EQ(fixtures::maxDifference(*bitmap, *ImageConverter::getCGImage(read)), 0);
}

TEST(StorageRoundTrip, MultiPageFilesKeepPageOrder)
{
    TempDir dir;
    const std::vector<platform::BitmapRef> pages = {fixtures::grayRamp(37, 23), fixtures::bitonalChecker(50, 40),
                                                    fixtures::indexedPattern(20, 31)};
    for (FileType type : {FileTypeTiff, FileTypeGif, FileTypePdf})
    {
        SCOPED_TRACE(type);
        const std::string path = dir.file("multi");
        {
            auto storage = WsxImageStorage::create(path, type, pages.size());
            for (const auto& page : pages)
                storage->append(std::make_shared<WsxImageImpl>(page, 0, 0, false, 150, 150), CompressionDefault);
        } // the destructor completes the file
        auto storage = WsxImageStorage::open(path);
        ASSERT_EQ(storage->getImageCount(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
        {
            auto read = storage->getImage(i);
            const auto bitmap = ImageConverter::getCGImage(read);
            // GIF frames share the screen of the largest one; compare the
            // part each page covers.
            const auto shown = bitmap->createWithImageInRect(
                platform::Rect(0, 0, double(pages[i]->getWidth()), double(pages[i]->getHeight())));
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->getWidth(), pages[i]->getWidth());
            EXPECT_EQ(shown->getHeight(), pages[i]->getHeight());
            EXPECT_EQ(fixtures::maxDifference(*pages[i], *shown), 0) << "page " << i;
        }
        EXPECT_THROW(storage->getImage(pages.size()), std::out_of_range);
    }
}

TEST(StorageRoundTrip, GifFramesReadInAnyOrderAreTheSame)
{
    // Frames of different sizes, so each smaller one is drawn over the
    // pictures before it. Pages read in order and all kept must not change
    // when later frames are drawn; pages read backwards start the file again.
    TempDir dir;
    const std::string path = dir.file("frames.gif");
    const std::vector<platform::BitmapRef> frames = {fixtures::grayRamp(40, 30), fixtures::indexedPattern(25, 20),
                                                     fixtures::bitonalChecker(40, 30), fixtures::rgbPattern(10, 12)};
    {
        auto storage = WsxImageStorage::create(path, FileTypeGif, frames.size());
        for (const auto& frame : frames)
            storage->append(std::make_shared<WsxImageImpl>(frame, 0, 0, false, 72, 72), CompressionDefault);
    }
    std::vector<std::vector<std::uint8_t>> inOrder;
    std::vector<std::shared_ptr<WsxImage>> kept;
    {
        auto storage = WsxImageStorage::open(path);
        for (std::size_t i = 0; i < frames.size(); ++i)
            kept.push_back(storage->getImage(i));
    }
    for (const auto& image : kept)
        inOrder.push_back(fixtures::rgbaOf(*ImageConverter::getCGImage(image)));
    auto storage = WsxImageStorage::open(path);
    for (std::size_t i = frames.size(); i-- > 0;)
    {
        EXPECT_EQ(fixtures::rgbaOf(*ImageConverter::getCGImage(storage->getImage(i))), inOrder[i]) << "frame " << i;
    }
    // The smaller frames show the larger ones before them around them.
    EXPECT_NE(inOrder[1], inOrder[0]);
    EXPECT_EQ(ImageConverter::getCGImage(kept[3])->getWidth(), 40u);
}
