// The storage's rules: refused pairs, type identifiers, the compression and
// resolution reported for read images, and its errors.
#include "tests/WsxImaging/Fixtures.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorageImpl.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

using namespace wsximaging;
using fixtures::TempDir;

namespace
{
std::shared_ptr<WsxImage> grayImage()
{
    return std::make_shared<WsxImageImpl>(fixtures::grayRamp(), 720896, 6, false, 300, 200);
}

template <typename Call>
WsxException wsxErrorOf(Call call)
{
    try
    {
        call();
    }
    catch (const WsxException& e)
    {
        return e;
    }
    ADD_FAILURE() << "no WsxException";
    return WsxException(WsxException::UnknownError);
}
} // namespace

TEST(StorageRules, RefusedPairsGiveMinus14AndLeaveTheImageAlone)
{
    struct Case
    {
        FileType fileType;
        int compression;
        const char* details;
    };
    const Case cases[] = {
        {FileTypeJpeg, 5, "FileType = 720896, Compression = 5"},
        {FileTypeNone, 6, "FileType = 196608, Compression = 6"},
        {FileTypeTiff, 50016, "FileType = 196608, Compression = 50016"},
        {FileTypePng, 4, "FileType = 1245184, Compression = 4"},
        {FileTypeGif, 1, "FileType = 524288, Compression = 1"},
        {FileTypePdf, 6, "FileType = 1048576, Compression = 6"},
        {FileTypeJpeg2000, 1, "FileType = 1310720, Compression = 1"},
        {FileTypeBmp, 5, "FileType = 393216, Compression = 5"},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        auto image = grayImage();
        auto storage = WsxImageStorage::create(dir.file("refused"), c.fileType, 1);
        const WsxException error = wsxErrorOf([&] { storage->append(image, static_cast<Compression>(c.compression)); });
        EXPECT_EQ(error.getErrorCode(), WsxException::InvalidFileTypeOrCompression);
        EXPECT_EQ(std::string(error.what()),
                  std::string("File type or compression type is invalid. Details: ") + c.details);
        EXPECT_EQ(image->getImageInfo()->fileType, 720896);
        EXPECT_EQ(image->getImageInfo()->compression, 6);
    }
}

TEST(StorageRules, TypeIdentifiers)
{
    EXPECT_EQ(WsxImageStorageImpl::convertWsxFileType2FileType(FileTypeNone), "image/tiff");
    EXPECT_EQ(WsxImageStorageImpl::convertWsxFileType2FileType(FileTypeJpeg2000), "image/jp2");
    EXPECT_EQ(WsxImageStorageImpl::convertFileType2WsxFileType("image/tiff"), FileTypeTiff);
    EXPECT_EQ(WsxImageStorageImpl::convertFileType2WsxFileType("application/pdf"), FileTypePdf);
    try
    {
        WsxImageStorageImpl::convertWsxFileType2FileType(static_cast<FileType>(12345));
        ADD_FAILURE();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "wsxFileType");
    }
    try
    {
        WsxImageStorageImpl::convertFileType2WsxFileType("image/webp");
        ADD_FAILURE();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "File type: image/webp");
    }
    TempDir dir;
    EXPECT_THROW(WsxImageStorage::create(dir.file("x"), static_cast<FileType>(7), 1), std::invalid_argument);
}

TEST(StorageRules, WrittenCompressionFollowsTheImage)
{
    struct Case
    {
        platform::BitmapRef bitmap;
        bool isBinary;
        Compression asked;
        int recorded;
    };
    // Group 4 only for black and white; palettes keep their colours with LZW.
    const Case cases[] = {
        {fixtures::bitonalChecker(), false, CompressionDefault, 4},
        {fixtures::grayRamp(), true, CompressionDefault, 4},
        {fixtures::grayRamp(), false, CompressionDefault, 5},
        {fixtures::rgbPattern(), false, CompressionDefault, 5},
        {fixtures::indexedPattern(), false, CompressionDefault, 5},
        {fixtures::rgbPattern(), false, CompressionCcittG4, 5},
        {fixtures::bitonalChecker(), false, CompressionNone, 1},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        auto image = std::make_shared<WsxImageImpl>(c.bitmap, 0, 0, c.isBinary, 0, 0);
        auto storage = WsxImageStorage::create(dir.file("c.tif"), FileTypeTiff, 1);
        storage->append(image, c.asked);
        storage->close();
        EXPECT_EQ(image->getImageInfo()->compression, c.recorded);
        // Reading reports the compression tag of the file.
        EXPECT_EQ(WsxImageStorage::open(dir.file("c.tif"))->getImage(0)->getImageInfo()->compression, c.recorded);
    }
}

TEST(StorageRules, ReadResolution)
{
    struct Case
    {
        const char* name;
        platform::ImageProperties properties;
        int xdpi, ydpi;
    };
    const auto props = [](std::optional<double> tx, std::optional<double> ty, std::optional<int> unit,
                          std::optional<double> dx, std::optional<double> dy) {
        platform::ImageProperties p;
        if (tx || ty || unit)
        {
            platform::TiffProperties tiff;
            tiff.xResolution = tx;
            tiff.yResolution = ty;
            tiff.resolutionUnit = unit;
            p.tiff = tiff;
        }
        p.dpiWidth = dx;
        p.dpiHeight = dy;
        return p;
    };
    const Case cases[] = {
        {"TIFF values first", props(300, 200, 2, 150, 150), 300, 200},
        {"TIFF value 0 takes the DPI values", props(0, 200, 2, 150, 100), 150, 100},
        {"TIFF in centimetres", props(118.11, 78.74, 3, std::nullopt, std::nullopt), 300, 200},
        {"pixels per metre rounded", props(std::nullopt, std::nullopt, std::nullopt, 11811 * 0.0254, 7874 * 0.0254),
         300, 200},
        {"nothing known", props(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt), 0, 0},
    };
    for (const Case& c : cases)
    {
        int x = -1, y = -1;
        getResolution(c.properties, x, y);
        EXPECT_EQ(x, c.xdpi) << c.name;
        EXPECT_EQ(y, c.ydpi) << c.name;
    }
}

TEST(StorageRules, ReportedCompressionIsOneTheFileTypeAccepts)
{
    const platform::ImageProperties none;
    EXPECT_EQ(getCompression(FileTypeTiff, none), 6); // no TIFF compression known
    EXPECT_EQ(getCompression(FileTypePdf, none), 1);
    EXPECT_EQ(getCompression(FileTypePng, none), 1);
    EXPECT_EQ(getCompression(FileTypeGif, none), 5);
    EXPECT_EQ(getCompression(FileTypeBmp, none), 1);
    EXPECT_EQ(getCompression(FileTypeJpeg, none), 6);
    EXPECT_EQ(getCompression(FileTypeJpeg2000, none), 50016);
}

TEST(StorageRules, SingleImageTypesRefuseASecondImage)
{
    TempDir dir;
    for (FileType type : {FileTypeJpeg, FileTypePng, FileTypeBmp, FileTypeJpeg2000})
    {
        auto storage = WsxImageStorage::create(dir.file("single"), type, 2);
        storage->append(grayImage(), CompressionDefault);
        const WsxException error = wsxErrorOf([&] { storage->append(grayImage(), CompressionDefault); });
        EXPECT_EQ(error.getErrorCode(), WsxException::SinglePageFileType) << type;
        storage->close();
        EXPECT_EQ(WsxImageStorage::open(dir.file("single"))->getImageCount(), 1u);
    }
}

TEST(StorageRules, FailuresAreReported)
{
    TempDir dir;
    // A file that cannot be created.
    const WsxException cannotCreate =
        wsxErrorOf([&] { WsxImageStorage::create(dir.file("missing/a.tif"), FileTypeTiff, 1); });
    EXPECT_EQ(cannotCreate.getErrorCode(), WsxException::UnknownError);
    EXPECT_NE(std::string(cannotCreate.what()).find("missing/a.tif"), std::string::npos);
    // A file that does not exist, and one that is no image.
    EXPECT_EQ(wsxErrorOf([&] { WsxImageStorage::open(dir.file("none.png")); }).getErrorCode(),
              WsxException::ErrorReadingFile);
    fixtures::writeFile(dir.file("text.png"), std::string("just some text"));
    const WsxException notImage = wsxErrorOf([&] { WsxImageStorage::open(dir.file("text.png")); });
    EXPECT_EQ(notImage.getErrorCode(), WsxException::BadImageFile);
    // Reading and writing storages do not mix.
    auto writing = WsxImageStorage::create(dir.file("w.png"), FileTypePng, 1);
    EXPECT_THROW(writing->getImage(0), std::logic_error);
    writing->append(grayImage(), CompressionDefault);
    writing->close();
    writing->close();
    auto reading = WsxImageStorage::open(dir.file("w.png"));
    EXPECT_THROW(reading->append(grayImage(), CompressionDefault), std::logic_error);
    EXPECT_THROW(reading->getImage(1), std::out_of_range);
}

TEST(StorageRules, AFailedWriteLeavesNoFile)
{
    // Writes beyond a small file size limit fail (EFBIG once SIGXFSZ is
    // ignored), as they would on a full disk.
    TempDir dir;
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (FileType type : {FileTypeJpeg, FileTypePng, FileTypeJpeg2000, FileTypeBmp, FileTypeGif})
    {
        const std::string path = dir.file("big." + std::to_string(type));
        auto image = std::make_shared<WsxImageImpl>(fixtures::rgbPattern(300, 200), 0, 0, false, 300, 300);
        EXPECT_THROW(
            {
                auto storage = WsxImageStorage::create(path, type, 1);
                storage->append(image, CompressionDefault);
                storage->close();
            },
            WsxException)
            << type;
        EXPECT_FALSE(std::filesystem::exists(path)) << type;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
}

TEST(StorageRules, AFileWithoutAnImageIsNeverLeftBehind)
{
    // Closing a storage that holds no image, also after a refused append,
    // fails and leaves no file; so does letting it go unclosed.
    TempDir dir;
    for (FileType type : {FileTypeTiff, FileTypeJpeg, FileTypePng, FileTypeJpeg2000, FileTypeBmp, FileTypeGif,
                          FileTypePdf, FileTypeNone})
    {
        SCOPED_TRACE(type);
        const std::string empty = dir.file("empty"), refused = dir.file("refused"), dropped = dir.file("dropped");
        auto storage = WsxImageStorage::create(empty, type, 1);
        EXPECT_THROW(storage->close(), WsxException);
        EXPECT_FALSE(std::filesystem::exists(empty));
        EXPECT_NO_THROW(storage->close()) << "a second close does nothing";

        auto refusing = WsxImageStorage::create(refused, type, 1);
        EXPECT_THROW(refusing->append(grayImage(), static_cast<Compression>(50016 + (type == FileTypeJpeg2000))),
                     WsxException);
        EXPECT_THROW(refusing->close(), WsxException);
        EXPECT_FALSE(std::filesystem::exists(refused));

        WsxImageStorage::create(dropped, type, 1).reset();
        EXPECT_FALSE(std::filesystem::exists(dropped));
    }
}
