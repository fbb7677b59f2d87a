// Pages delivered on another thread while requests read and process the
// job's images, and an import stopped from the thread of a request that ends
// its session. Built and run under ThreadSanitizer in CI.
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/ImageStringResult.h"
#include "WsxService/Session/Session.h"
#include "WsxService/Tasks/ImportTask.h"
#include "WsxService/Tasks/Job.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <boost/filesystem.hpp>
#include <cpprest/asyncrt_utils.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <cstdlib>
#include <thread>

namespace
{
constexpr int kPages = 24;

// A job whose pages come from a thread of its own, as a scanner delivers them.
class PageFeedJob : public Job
{
public:
    using Job::Job;
    ~PageFeedJob() override
    {
        if (m_Feeder.joinable())
            m_Feeder.join();
    }

    void start(ImageCallback callback) override
    {
        m_Feeder = std::thread([this, callback] {
            for (int page = 0; page < kPages; ++page)
            {
                const std::string path = m_JobFolder + "/O_" + std::to_string(page) + ".tif";
                writePage(path, page);
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Result.m_StatusCode = wsxcommunication::TaskState::Running;
                    ++m_Result.m_NumberOfScannedImages;
                }
                callback(std::make_shared<wsxscanning::JobImage>(path));
            }
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Result.m_StatusCode = wsxcommunication::TaskState::Done;
            m_Done = true;
        });
    }
    std::shared_ptr<Job> clone(const std::string&, const std::string&) override { return nullptr; }

    bool done() const { return m_Done; }

private:
    static void writePage(const std::string& path, int page)
    {
        const std::size_t width = 40 + page, height = 30;
        std::vector<std::uint8_t> grey(width * height);
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = static_cast<std::uint8_t>(i * 7 + page);
        auto bitmap = platform::Bitmap::createCopy(width, height, platform::PixelFormat::Gray8, grey.data(), width);
        auto image = std::make_shared<wsximaging::WsxImageImpl>(bitmap, FileTypeTiff, 0, false, 200, 200);
        auto storage = wsximaging::WsxImageStorage::create(path, FileTypeTiff, 1);
        storage->append(image, CompressionLzw);
        storage->close();
    }

    std::thread m_Feeder;
    std::atomic<bool> m_Done{false};
};

// A temporary HOME for the sessions of one test.
class TemporaryHome
{
public:
    TemporaryHome()
        : m_Home(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("wsx-threads-%%%%%%"))
    {
        boost::filesystem::create_directories(m_Home);
        setenv("HOME", m_Home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }
    ~TemporaryHome() { boost::filesystem::remove_all(m_Home); }
    std::string file(const std::string& name) const { return (m_Home / name).string(); }

private:
    boost::filesystem::path m_Home;
};

std::shared_ptr<wsxcommunication::FilterSettings> toPng()
{
    return std::make_shared<wsxcommunication::FilterSettings>(
        std::make_shared<wsxcommunication::ImageOutput>(FileTypePng, 0),
        std::vector<std::shared_ptr<wsxcommunication::Filter>>{});
}
} // namespace

TEST(PagesWhileRequestsTest, RequestsRunWhilePagesArrive)
{
    const TemporaryHome home;
    {
        auto session = std::make_shared<Session>("threads", "", 60, "", 0, "http://test.invalid");
        std::shared_ptr<PageFeedJob> job;
        const std::string jobId = session->startJob([&job](const std::string& id, const std::string& folder) {
            job = std::make_shared<PageFeedJob>(id, folder, std::make_shared<ImageIdSource>());
            return job;
        });

        int processed = 0;
        while (!job->done() || processed < 3)
        {
            const std::size_t chains = job->getChainCount();
            if (chains > 0)
            {
                const std::string last = std::to_string(chains - 1);
                auto result = session->processImage(jobId, last, toPng());
                EXPECT_EQ(result->m_ImageNumber, static_cast<std::int32_t>(chains - 1));
                EXPECT_FALSE(session->getImage(jobId, "0", nullptr).empty());
                auto slice = std::dynamic_pointer_cast<wsxcommunication::ImageStringResult>(
                    session->getImageDataString(result->m_ImageID, 0, 8, 1));
                ASSERT_TRUE(slice);
                EXPECT_FALSE(slice->m_Data.empty());
                ++processed;
            }
            auto status = std::dynamic_pointer_cast<wsxcommunication::StatusResult>(session->getStatus(jobId));
            ASSERT_TRUE(status);
            EXPECT_EQ(status->m_Status, 0);
        }
        EXPECT_EQ(job->getChainCount(), static_cast<std::size_t>(kPages));
        auto status = std::dynamic_pointer_cast<wsxcommunication::JobResult>(session->getStatus(jobId));
        EXPECT_EQ(status->m_NumberOfScannedImages, kPages);
        EXPECT_EQ(status->m_StatusCode, wsxcommunication::TaskState::Done);
        job.reset();
        session->endScanJob(jobId);
    }
}

TEST(PagesWhileRequestsTest, AnImportStopsWhenARequestEndsItsSession)
{
    const TemporaryHome home;
    const int pages = 400;
    const std::string document = home.file("pages.tif");
    {
        std::vector<std::uint8_t> grey(6, 128);
        auto page = std::make_shared<wsximaging::WsxImageImpl>(
            platform::Bitmap::createCopy(3, 2, platform::PixelFormat::Gray8, grey.data(), 3), FileTypeTiff, 0, false,
            200, 200);
        auto storage = wsximaging::WsxImageStorage::create(document, FileTypeTiff, pages);
        for (int i = 0; i < pages; ++i)
            storage->append(page, CompressionLzw);
        storage->close();
    }
    std::ifstream in(document, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string dataUrl = "data:image/tiff;base64," + utility::conversions::to_base64(bytes);

    auto session = std::make_shared<Session>("threads", "", 60, "", 0, "http://test.invalid");
    const std::function<void()> stop = session->startingJobStopper();
    const std::string thirdPage = session->getSessionFolder() + "/" + session->getSessionID() + "_0/O_2.tif";
    // The request that ends the session arrives while the endpoint's worker
    // is inside the import: it stops the import from its own thread.
    std::thread endingRequest([&] {
        while (!boost::filesystem::exists(thirdPage))
            std::this_thread::yield();
        stop();
    });
    const std::string jobId = session->startImporting(ImportTask::textSource(dataUrl, true));
    endingRequest.join();
    auto status = std::dynamic_pointer_cast<wsxcommunication::JobResult>(session->getStatus(jobId));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->m_StatusCode, wsxcommunication::TaskState::Failed);
    EXPECT_EQ(status->m_StatusMessage, "The import was stopped.");
    EXPECT_GE(status->m_NumberOfScannedImages, 3);
    EXPECT_LT(status->m_NumberOfScannedImages, pages);
    session.reset();
    stop(); // after the session: nothing to stop, and nothing breaks
}
