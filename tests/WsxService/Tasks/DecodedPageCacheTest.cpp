// The decoded page kept between chain steps: it must be exactly what reading
// its file gives, never outlive the file it stands for, and never hold more
// than one page.
#include "WsxService/DTO/ImageOutput.h"
#include "WsxService/RequestParsing.h"
#include "WsxService/Tasks/DecodedPageCache.h"
#include "WsxService/Tasks/ImportTask.h"
#include "WsxService/Tasks/Job.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <cpprest/asyncrt_utils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using wsximaging::WsxImage;

// A page with different values in every channel, row and column, so that a
// turned, mirrored or shifted copy never compares equal.
std::shared_ptr<WsxImage> drawnPage(platform::PixelFormat format, std::size_t width, std::size_t height, int xdpi,
                                    int ydpi)
{
    const std::size_t channels = format == platform::PixelFormat::Gray8   ? 1
                                 : format == platform::PixelFormat::RGB24 ? 3
                                                                          : 4;
    std::vector<std::uint8_t> pixels(width * height * channels);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < channels; ++c)
                pixels[(y * width + x) * channels + c] =
                    static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101) ^ (x * y));
    auto bitmap = platform::Bitmap::createCopy(width, height, format, pixels.data(), width * channels);
    return std::make_shared<wsximaging::WsxImageImpl>(bitmap, FileTypeTiff, 0, false, xdpi, ydpi);
}

// The pixels' values, row by row, channel by channel: a 32-bit RGB page
// with an unused byte and a 24-bit one of the same colours compare equal.
std::vector<std::uint8_t> pixelsOf(WsxImage& image)
{
    const auto info = image.getImageInfo();
    const auto& bitmap = dynamic_cast<wsximaging::WsxImageImpl&>(image).getBitmap();
    const std::size_t channels = static_cast<std::size_t>(info->colorFormat->components);
    const std::size_t step = bitmap->getBitsPerPixel() / 8;
    std::vector<std::uint8_t> values;
    for (std::size_t y = 0; y < bitmap->getHeight(); ++y)
        for (std::size_t x = 0; x < bitmap->getWidth(); ++x)
            for (std::size_t c = 0; c < channels; ++c)
                values.push_back(bitmap->getRow(y)[x * step + c]);
    return values;
}

std::string tiffDataUrl(const std::shared_ptr<WsxImage>& page, const std::string& path)
{
    Job::save(path, wsxcommunication::ImageOutput(FileTypeTiff, CompressionLzw), page);
    const std::string bytes = readFile(path);
    return "data:image/tiff;base64," +
           utility::conversions::to_base64(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

class DecodedPageCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { DecodedPageCache::instance().clear(); }
    void TearDown() override { DecodedPageCache::instance().clear(); }
    DecodedPageCache& cache = DecodedPageCache::instance();
};
} // namespace

TEST_F(DecodedPageCacheTest, KeptPageIsWhatTheFileReadsBack)
{
    struct Case
    {
        platform::PixelFormat format;
        int fileType;
        int compression;
    };
    const Case cases[] = {
        {platform::PixelFormat::RGB24, FileTypeTiff, CompressionLzw},
        {platform::PixelFormat::RGB24, FileTypeTiff, CompressionNone},
        {platform::PixelFormat::RGB24, FileTypeNone, CompressionDefault},
        {platform::PixelFormat::RGBX32, FileTypeTiff, CompressionLzw},
        {platform::PixelFormat::Gray8, FileTypeTiff, CompressionLzw},
        {platform::PixelFormat::Gray8, FileTypeTiff, CompressionNone},
    };
    TempDir folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << ", file type " << c.fileType
                                        << ", compression " << c.compression);
        const std::string path = folder.file("version.img");
        auto page = drawnPage(c.format, 37, 23, 300, 150);
        Job::save(path, wsxcommunication::ImageOutput(c.fileType, c.compression), page);
        cache.keep(path, page);
        auto kept = cache.find(path);
        ASSERT_TRUE(kept);
        auto read = Job::load(path);
        EXPECT_TRUE(*kept->getImageInfo() == *read->getImageInfo());
        EXPECT_EQ(pixelsOf(*kept), pixelsOf(*read));
        // The kept page is handed out as a new image: what a filter or a
        // save records in its description does not reach the page kept.
        EXPECT_NE(kept.get(), page.get());
        kept->getImageInfo()->compression = CompressionJpeg;
        EXPECT_EQ(cache.find(path)->getImageInfo()->compression, read->getImageInfo()->compression);
    }
}

TEST_F(DecodedPageCacheTest, PagesThatWouldNotReadBackTheSameAreNotKept)
{
    TempDir folder;
    struct Case
    {
        const char* name;
        platform::PixelFormat format;
        int fileType;
        int compression;
    };
    // Lossy files, and files whose resolution is stored in other units.
    const Case cases[] = {{"JPEG", platform::PixelFormat::RGB24, FileTypeJpeg, CompressionJpeg},
                          {"PNG", platform::PixelFormat::RGB24, FileTypePng, CompressionNone},
                          {"JPEG 2000", platform::PixelFormat::RGB24, FileTypeJpeg2000, CompressionJpeg2000}};
    for (const auto& c : cases)
    {
        const std::string path = folder.file(std::string(c.name) + ".img");
        auto page = drawnPage(c.format, 40, 30, 200, 200);
        Job::save(path, wsxcommunication::ImageOutput(c.fileType, c.compression), page);
        cache.keep(path, page);
        EXPECT_FALSE(cache.find(path)) << c.name;
    }
    // Bitonal pages are written as 1-bit files.
    const std::string bitonalPath = folder.file("bitonal.img");
    std::vector<std::uint8_t> grey(64 * 8, 255);
    auto bitonal = std::make_shared<wsximaging::WsxImageImpl>(
        platform::Bitmap::createCopy(64, 8, platform::PixelFormat::Gray8, grey.data(), 64), FileTypeTiff, 0, true, 200,
        200);
    Job::save(bitonalPath, wsxcommunication::ImageOutput(FileTypeTiff, CompressionCcittG4), bitonal);
    cache.keep(bitonalPath, bitonal);
    EXPECT_FALSE(cache.find(bitonalPath));
    EXPECT_EQ(cache.keptBytes(), 0u);
}

TEST_F(DecodedPageCacheTest, NeverServesAFileThatChangedOrWent)
{
    TempDir folder;
    const std::string path = folder.file("I_1.img");
    const wsxcommunication::ImageOutput lzw(FileTypeTiff, CompressionLzw);
    auto first = drawnPage(platform::PixelFormat::RGB24, 30, 20, 300, 300);
    Job::save(path, lzw, first);
    cache.keep(path, first);
    ASSERT_TRUE(cache.find(path));

    // Written anew under the same name (another size, so also another length).
    auto second = drawnPage(platform::PixelFormat::RGB24, 20, 30, 300, 300);
    boost::filesystem::remove(path);
    Job::save(path, lzw, second);
    EXPECT_FALSE(cache.find(path));
    EXPECT_EQ(cache.keptBytes(), 0u);

    // Removed.
    cache.keep(path, second);
    ASSERT_TRUE(cache.find(path));
    boost::filesystem::remove(path);
    EXPECT_FALSE(cache.find(path));

    // Dropped by name and by folder; another folder's page stays.
    Job::save(path, lzw, second);
    cache.keep(path, second);
    cache.drop(path);
    EXPECT_FALSE(cache.find(path));
    cache.keep(path, second);
    cache.dropUnder(folder.path() + "x");
    EXPECT_TRUE(cache.find(path));
    cache.dropUnder(folder.path());
    EXPECT_FALSE(cache.find(path));
}

TEST_F(DecodedPageCacheTest, HoldsOnePageAtMost)
{
    TempDir folder;
    const wsxcommunication::ImageOutput lzw(FileTypeTiff, CompressionLzw);
    auto small = drawnPage(platform::PixelFormat::RGB24, 30, 20, 300, 300);
    auto large = drawnPage(platform::PixelFormat::RGB24, 300, 200, 300, 300);
    Job::save(folder.file("a.img"), lzw, small);
    Job::save(folder.file("b.img"), lzw, large);
    cache.keep(folder.file("a.img"), small);
    cache.keep(folder.file("b.img"), large);
    EXPECT_FALSE(cache.find(folder.file("a.img")));
    EXPECT_TRUE(cache.find(folder.file("b.img")));
    const auto& bitmap = static_cast<wsximaging::WsxImageImpl&>(*large).getBitmap();
    EXPECT_EQ(cache.keptBytes(), bitmap->getDataLength());
}

// Through a job: quarter turns step by step from the kept page give the same
// files as from the files themselves, an earlier version processed again
// (which removes the later ones) is never answered from a removed version,
// and the job's end drops its page.
TEST_F(DecodedPageCacheTest, ChainStepsFromTheKeptPageMatchStepsFromTheFiles)
{
    TempDir folder;
    TempDir jobFolder;
    auto page = drawnPage(platform::PixelFormat::RGB24, 41, 27, 300, 200);
    const std::string dataUrl = tiffDataUrl(page, folder.file("page.tif"));
    auto job = std::make_shared<ImportTask>(jobFolder.path(), "job_0", std::make_shared<ImageIdSource>(),
                                            ImportTask::textSource(dataUrl, true));
    job->start([job](wsxscanning::JobImagePtr image) { job->addImage(std::move(image)); });
    ASSERT_EQ(job->getChainCount(), 1u);
    // The import keeps its last page for the first step.
    const std::string splitPage = jobFolder.file("O_0.tif");
    ASSERT_TRUE(cache.find(splitPage));

    const auto turn =
        createFilterSettings(std::to_string(FileTypeTiff), std::to_string(CompressionLzw), "", "1", "", "", "", "");
    std::vector<std::string> versions{"0"};
    for (int step = 0; step < 3; ++step)
    {
        auto result = job->processImage(versions.back(), turn);
        ASSERT_EQ(result->m_Status, 0);
        versions.push_back(result->m_ImageID);
        const std::string path = job->getFileName(result->m_ImageID);
        ASSERT_TRUE(cache.find(path)) << "step " << step;
        const std::string fromKeptPage = readFile(path);
        // The same step from the file read anew.
        cache.clear();
        auto reference = job->processImage(versions[versions.size() - 2], turn);
        EXPECT_EQ(readFile(job->getFileName(reference->m_ImageID)), fromKeptPage) << "step " << step;
        // Processing the earlier version again replaced `path`: the chain now
        // ends in the reference version.
        EXPECT_FALSE(boost::filesystem::exists(path));
        EXPECT_FALSE(cache.find(path));
        versions.back() = reference->m_ImageID;
    }
    // Processing the first version again removes every later one.
    auto redo = job->processImage(versions[1], turn);
    for (std::size_t i = 2; i < versions.size(); ++i)
    {
        EXPECT_FALSE(boost::filesystem::exists(job->getFileName(versions[i])));
        EXPECT_FALSE(cache.find(job->getFileName(versions[i])));
    }
    const std::string latest = job->getFileName(redo->m_ImageID);
    auto kept = cache.find(latest);
    ASSERT_TRUE(kept);
    EXPECT_EQ(pixelsOf(*kept), pixelsOf(*Job::load(latest)));
    job.reset();
    EXPECT_EQ(cache.keptBytes(), 0u);
}
