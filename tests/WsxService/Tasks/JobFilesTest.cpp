// What a job leaves in its folder when an import or a save fails, how page
// splitting stops, and what replies say about files.
#include "InternalCommon/WsxException.h"
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/ImageOutput.h"
#include "WsxService/Tasks/ImportTask.h"
#include "WsxService/Tasks/SaveMultiPageTask.h"
#include "WsxService/Utils/ClientText.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"
#include "tests/support/SharedStripTiff.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <cpprest/asyncrt_utils.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace fs = boost::filesystem;

namespace
{
std::shared_ptr<wsximaging::WsxImage> greyPage(std::size_t width, std::size_t height)
{
    std::vector<std::uint8_t> grey(width * height, 200);
    auto bitmap = platform::Bitmap::createCopy(width, height, platform::PixelFormat::Gray8, grey.data(), width);
    return std::make_shared<wsximaging::WsxImageImpl>(bitmap, FileTypeTiff, 0, false, 200, 200);
}

std::string dataUrlOf(const std::string& path)
{
    const std::string bytes = readFile(path);
    return "data:image/tiff;base64," +
           utility::conversions::to_base64(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

wsxcommunication::TaskState statusCode(ImportTask& task)
{
    return std::static_pointer_cast<wsxcommunication::StatusResult>(task.getStatus())->m_StatusCode;
}
} // namespace

TEST(JobFilesTest, FailedImportLeavesNoFileAndFailsTheJob)
{
    struct Case
    {
        const char* name;
        std::string dataUrl;
        bool fullDisk;
        const char* error;
    };
    const Case cases[] = {
        {"bad base64", "data:image/png;base64,QUJD@@@@", false, "invalid character found in base64 string"},
        {"disk full", "data:image/png;base64," + std::string(400000, 'Q'), true, "Unable to write imported file"},
    };
    for (const auto& c : cases)
    {
        TempDir folder;
        if (c.fullDisk)
        {
            ASSERT_EQ(::symlink("/dev/full", folder.file("original.img").c_str()), 0);
        }
        auto task = std::make_shared<ImportTask>(folder.path(), "job_0", std::make_shared<ImageIdSource>(),
                                                 ImportTask::textSource(c.dataUrl, true));
        try
        {
            task->start([](wsxscanning::JobImagePtr) {});
            ADD_FAILURE() << c.name << ": no error";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        }
        EXPECT_TRUE(filesIn(folder.path()).empty()) << c.name;
        EXPECT_EQ(statusCode(*task), wsxcommunication::TaskState::Failed) << c.name;
        EXPECT_THROW(task->getImportedFilePath(), WsxException) << c.name;
    }
}

TEST(JobFilesTest, SplittingStopsBetweenPagesWhenTheJobIsAbandoned)
{
    TempDir source;
    const std::string tiff = source.file("pages.tif");
    {
        auto storage = wsximaging::WsxImageStorage::create(tiff, FileTypeTiff, 12);
        for (int page = 0; page < 12; ++page)
            storage->append(greyPage(8 + page, 6), CompressionDefault);
        storage->close();
    }
    TempDir folder;
    auto task = std::make_shared<ImportTask>(folder.path(), "job_0", std::make_shared<ImageIdSource>(),
                                             ImportTask::textSource(dataUrlOf(tiff), true));
    int delivered = 0;
    task->start([&](wsxscanning::JobImagePtr) {
        if (++delivered == 3)
            task->abandon();
    });
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(statusCode(*task), wsxcommunication::TaskState::Failed);
    EXPECT_EQ(filesIn(folder.path()), (std::vector<std::string>{"O_0.tif", "O_1.tif", "O_2.tif", "original.img"}));
}

TEST(JobFilesTest, ImportOfPagesBeyondItsSizeIsRefusedBeforeAnyPage)
{
    // 60 pages of 16384 x 16384 from 9 KB: -31, and no page is made.
    TempDir folder;
    const std::vector<std::uint8_t> tiff = crafted::sharedStripTiff(60, 16384);
    const std::string dataUrl = "data:image/tiff;base64," +
                                utility::conversions::to_base64(std::vector<unsigned char>(tiff.begin(), tiff.end()));
    auto task = std::make_shared<ImportTask>(folder.path(), "job_0", std::make_shared<ImageIdSource>(),
                                             ImportTask::textSource(dataUrl, true));
    int delivered = 0;
    task->start([&](wsxscanning::JobImagePtr) { ++delivered; });
    const auto status = std::static_pointer_cast<wsxcommunication::JobResult>(task->getStatus());
    EXPECT_EQ(status->m_StatusCode, wsxcommunication::TaskState::Failed);
    EXPECT_EQ((std::vector<int>{status->m_Status, status->m_NumberOfScannedImages}),
              (std::vector<int>{WsxException::InvalidArgument, 0}));
    EXPECT_NE(status->m_StatusMessage.find("60 images"), std::string::npos) << status->m_StatusMessage;
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"original.img"});
}

// The descriptor limit reached while the pages are written: the document is
// open and no descriptor is left for a page. The job fails with the reason,
// the page that could not be written leaves no file, and the imported file
// stays with the job (pages stored before a failure would stay too).
TEST(JobFilesTest, SplittingThatFindsNoDescriptorLeftFailsTheJobAlone)
{
    TempDir source;
    const std::string tiff = source.file("pages.tif");
    {
        auto storage = wsximaging::WsxImageStorage::create(tiff, FileTypeTiff, 3);
        for (int page = 0; page < 3; ++page)
            storage->append(greyPage(8, 6), CompressionDefault);
        storage->close();
    }
    TempDir folder;
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const ImportTask::Source document = ImportTask::textSource(dataUrlOf(tiff), true);
    // While the imported file is written, every descriptor from the lowest
    // free one on is refused: once that file is closed, the document takes
    // its descriptor, and the first page finds none.
    const ImportTask::Source lowering = [&](DataUrlDecoder& decoder) {
        const bool split = document(decoder);
        const int lowestFree = ::dup(2);
        ::close(lowestFree);
        rlimit lowered = limits;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        return split;
    };
    auto task = std::make_shared<ImportTask>(folder.path(), "job_0", std::make_shared<ImageIdSource>(), lowering);
    int delivered = 0;
    task->start([&](wsxscanning::JobImagePtr) { ++delivered; });
    ::setrlimit(RLIMIT_NOFILE, &limits);

    const auto status = std::static_pointer_cast<wsxcommunication::JobResult>(task->getStatus());
    EXPECT_EQ(status->m_StatusCode, wsxcommunication::TaskState::Failed);
    EXPECT_EQ(status->m_Status, WsxException::UnknownError);
    EXPECT_NE(status->m_StatusMessage.find("Too many open files"), std::string::npos) << status->m_StatusMessage;
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"original.img"});
    EXPECT_EQ(task->getImportedFilePath(), folder.path() + "/original.img");
}

TEST(JobFilesTest, FailedSaveLeavesNoFile)
{
    TempDir folder;
    const std::string path = folder.file("I_1.img");
    // JPEG output with Group 4 compression is a pair the storage refuses.
    try
    {
        Job::save(path, wsxcommunication::ImageOutput(FileTypeJpeg, CompressionCcittG4), greyPage(16, 16));
        ADD_FAILURE() << "the pair was accepted";
    }
    catch (const WsxException& e)
    {
        EXPECT_EQ(e.getErrorCode(), WsxException::InvalidFileTypeOrCompression);
    }
    EXPECT_FALSE(fs::exists(path));

    // A multi-page file whose second page cannot be read.
    const std::string page = folder.file("O_0.tif");
    Job::save(page, wsxcommunication::ImageOutput(FileTypeTiff, CompressionNone), greyPage(16, 16));
    writeFile(folder.file("O_1.tif"), "not an image");
    const std::string output = folder.file("I_2.tmp");
    auto task = std::make_shared<SaveMultiPageTask>(
        "I_2", output, FileTypeTiff,
        std::make_shared<std::vector<std::string>>(std::vector<std::string>{page, folder.file("O_1.tif")}));
    task->launch();
    auto code = wsxcommunication::TaskState::Running;
    for (int wait = 0; wait < 500 && code == wsxcommunication::TaskState::Running; ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        code = std::static_pointer_cast<wsxcommunication::StatusResult>(task->getStatus())->m_StatusCode;
    }
    EXPECT_EQ(code, wsxcommunication::TaskState::Failed);
    EXPECT_FALSE(fs::exists(output));
}

TEST(JobFilesTest, ImageSizePastTwoGigabytesIsTheTrueSize)
{
    TempDir folder;
    const std::string path = folder.file("I_0.img");
    const std::uintmax_t size = (std::uintmax_t(1) << 32) + 5; // sparse: takes no disk space
    writeFile(path, "");
    fs::resize_file(path, size);
    ImportTask job(folder.path(), "job_0", std::make_shared<ImageIdSource>());
    auto info = std::make_shared<wsximaging::ImageInfo>(FileTypeTiff, 1, 10, 10, 200, 200,
                                                        std::make_shared<wsximaging::ColorFormat>());
    job.addImage("I_0", std::make_shared<wsxscanning::JobImage>(path, info));
    const auto reply = job.processImage("0", nullptr);
    EXPECT_EQ(reply->m_ImageSize, static_cast<std::int64_t>(size));
    EXPECT_NE(reply->toJsonString().find("\"ImageSize\":4294967301"), std::string::npos);
}

TEST(JobFilesTest, ClientTextsNameFilesRelativeToTheDataFolder)
{
    const std::string data = "/home/ann/.local/share/TrelvixCloudRuntime";
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Bad image file. Details: '/home/ann/.local/share/TrelvixCloudRuntime/s1/s1_0/original.img' is not an "
         "image file of a known type",
         "Bad image file. Details: 's1/s1_0/original.img' is not an image file of a known type"},
        {"copy_file: File exists: \"/home/ann/.local/share/TrelvixCloudRuntime/a/x.img\", "
         "\"/home/ann/.local/share/TrelvixCloudRuntime/a/y.img\"",
         "copy_file: File exists: \"a/x.img\", \"a/y.img\""},
        {"cannot open /home/ann/.local/share/TrelvixCloudRuntime", "cannot open ."},
        {"cannot open /home/ann/other.txt", "cannot open ~/other.txt"},
        {"Invalid argument passed into the method.", "Invalid argument passed into the method."},
        {"FileType = 720896, Compression = 5", "FileType = 720896, Compression = 5"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(wsxutils::clientText(c.text, data, "/home/ann/"), c.expected);
    }
    // A home of "/" names nothing.
    EXPECT_EQ(wsxutils::clientText("/tmp/x", "/", "/"), "/tmp/x");
}

// Processing a version puts the new one right after it in its page's chain;
// processing an earlier version again discards every later one, its file and
// its table entry with it.
TEST(JobFilesTest, ProcessingAnEarlierVersionDiscardsTheLaterOnes)
{
    TempDir folder;
    ImportTask job(folder.path(), "job_0", std::make_shared<ImageIdSource>());
    job.addImage(Job::save(folder.file("page.tif"), wsxcommunication::ImageOutput(FileTypeTiff, CompressionNone),
                           greyPage(16, 16)));
    const auto settings = std::make_shared<wsxcommunication::FilterSettings>();
    // Only the output differs from the stored page: every processing writes a new version.
    const auto processTo = [&](const std::string& text, int compression) {
        settings->m_ImageOutput = std::make_shared<wsxcommunication::ImageOutput>(FileTypeTiff, compression);
        return job.processImage(text, settings)->m_ImageID;
    };
    EXPECT_EQ(processTo("0", CompressionLzw), "I_1");
    EXPECT_EQ(processTo("I_1", CompressionNone), "I_2");
    EXPECT_TRUE(fs::exists(job.getFileName("I_2")));
    EXPECT_EQ(processTo("I_0", CompressionLzw), "I_3");

    for (const char* gone : {"I_1", "I_2"})
    {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(fs::exists(job.getFileName(gone)));
        EXPECT_THROW(job.getImageNode(gone), WsxException);
    }
    EXPECT_TRUE(fs::exists(job.getFileName("I_3")));
    EXPECT_EQ(job.getImageNode("I_3")->chainIndex, 0);
    EXPECT_EQ(job.getChainCount(), 1u);
    // I_3 now follows I_0: processing it leaves I_0 and itself.
    EXPECT_EQ(processTo("I_3", CompressionNone), "I_4");
    EXPECT_TRUE(fs::exists(job.getFileName("I_3")));
    EXPECT_NO_THROW(job.getImageNode("I_0"));
}

// A request that processes a version another request has meanwhile
// discarded (by processing an earlier version of the page) stores its result
// but leaves the chain as the other request made it: the page keeps one line
// of versions, and the discarded version's successor joins no chain.
TEST(JobFilesTest, ProcessingAVersionThatLeftItsChainLeavesTheChainAsItIs)
{
    // The step a request takes once it has loaded its version.
    struct RequestJob : ImportTask
    {
        using ImportTask::ImportTask;
        using Job::processImageInternal;
    };
    TempDir folder;
    const auto ids = std::make_shared<ImageIdSource>();
    RequestJob job(folder.path(), "job_0", ids);
    job.addImage(Job::save(folder.file("page.tif"), wsxcommunication::ImageOutput(FileTypeTiff, CompressionNone),
                           greyPage(16, 16)));
    const auto toTiff = [](int compression) {
        auto settings = std::make_shared<wsxcommunication::FilterSettings>();
        settings->m_ImageOutput = std::make_shared<wsxcommunication::ImageOutput>(FileTypeTiff, compression);
        return settings;
    };
    EXPECT_EQ(job.processImage("0", toTiff(CompressionLzw))->m_ImageID, "I_1");
    // One request has loaded I_1 (its node and pixels, here a copy of its file) ...
    fs::copy_file(job.getFileName("I_1"), folder.file("loaded.tif"));
    auto loaded = std::make_shared<Job::Node>(*job.getImageNode("I_1"));
    loaded->image = std::make_shared<wsxscanning::JobImage>(folder.file("loaded.tif"));
    // ... when another one processes I_0 again, which discards I_1.
    EXPECT_EQ(job.processImage("I_0", toTiff(CompressionLzw))->m_ImageID, "I_2");
    EXPECT_THROW(job.getImageNode("I_1"), WsxException);

    const auto late = job.processImageInternal("I_1", loaded, toTiff(CompressionNone));
    EXPECT_EQ(late->m_ImageID, "I_3");
    EXPECT_EQ(late->m_ImageNumber, 0);
    EXPECT_TRUE(fs::exists(job.getFileName("I_3")));
    EXPECT_NO_THROW(job.getImageNode("I_3"));

    // The chain is still I_0, I_2: a copy of the job holds one chain per
    // version of it, and processing I_2 discards nothing that I_3 would need.
    TempDir copyFolder;
    ImportTask copy(copyFolder.path(), "job_2", ids);
    job.cloneJobTo(copy);
    EXPECT_EQ(copy.getChainCount(), 2u);
    EXPECT_EQ(job.processImage("I_2", toTiff(CompressionNone))->m_ImageID, "I_6");
    EXPECT_TRUE(fs::exists(job.getFileName("I_3")));
    EXPECT_TRUE(fs::exists(job.getFileName("I_2")));
    EXPECT_EQ(job.getChainCount(), 1u);
}
