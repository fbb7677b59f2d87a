// The session's jobs on disk: the folder a job gets, and what an import whose
// page splitting fails leaves (nothing) and reports (its failure).
#include "InternalCommon/WsxException.h"
#include "WsxService/DTO/JobResult.h"
#include "WsxService/Session/Session.h"
#include "WsxService/Tasks/ImportTask.h"
#include "tests/support/SharedStripTiff.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <cpprest/asyncrt_utils.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = boost::filesystem;

namespace
{
// A temporary HOME for the sessions of one test.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        setenv("HOME", m_Home.path().c_str(), 1);
        unsetenv("XDG_DATA_HOME");
    }

private:
    TempDir m_Home;
};

std::string tiffDataUrl(const std::vector<std::uint8_t>& tiff)
{
    return "data:image/tiff;base64," +
           utility::conversions::to_base64(std::vector<unsigned char>(tiff.begin(), tiff.end()));
}

std::shared_ptr<wsxcommunication::JobResult> jobStatus(Session& session, const std::string& jobId)
{
    return std::dynamic_pointer_cast<wsxcommunication::JobResult>(session.getStatus(jobId));
}

std::vector<std::string> entriesUnder(const std::string& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

int errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const WsxException& e)
    {
        return e.getErrorCode();
    }
    return 0;
}
} // namespace

// What a job could not remove when it failed must not block the next one: a
// folder of the next job number belongs to no job and is made anew.
TEST(SessionJobsTest, AFolderLeftUnderTheNextJobNumberIsMadeAnew)
{
    const TemporaryHome home;
    Session session("jobs", "", 60, "", 0, "http://test.invalid");
    const std::string sid = session.getSessionID();
    const std::string leftover = session.getSessionFolder() + "/" + sid + "_0";
    fs::create_directories(leftover + "/inner");
    writeFile(leftover + "/I_7.img", "a page of a job that failed");

    const std::string jobId = session.startImporting(
        ImportTask::textSource(tiffDataUrl(crafted::group4Tiff({crafted::whiteGroup4Strip(16)}, 16)), true));
    EXPECT_EQ(jobId, sid + "_0");
    const auto status = jobStatus(session, jobId);
    EXPECT_EQ(status->m_StatusCode, wsxcommunication::TaskState::Done) << status->m_StatusMessage;
    EXPECT_EQ(entriesUnder(leftover), (std::vector<std::string>{"O_0.tif", "original.img"}));
}

// An import whose splitting fails reports the failure in its reply and keeps
// nothing: no page, no imported file, no folder, no job in the session's
// cache. Its status stays readable while it is the current task; the next
// task replaces it and takes the next job number.
TEST(SessionJobsTest, ImportWhoseSplittingFailsLeavesNothing)
{
    const TemporaryHome home;
    Session session("jobs", "", 60, "", 0, "http://test.invalid");
    const std::string sid = session.getSessionID();
    const auto white = crafted::whiteGroup4Strip(64);
    // The second of three pages is no Group 4 data: the first one is split
    // (stored and delivered) before the failure.
    const std::vector<std::uint8_t> damaged(white.size(), 0);
    const std::string document = tiffDataUrl(crafted::group4Tiff({white, damaged, white}, 64));

    const std::string jobId = session.startImporting(ImportTask::textSource(document, true));
    EXPECT_EQ(jobId, sid + "_0");
    auto status = jobStatus(session, jobId);
    EXPECT_EQ(status->m_StatusCode, wsxcommunication::TaskState::Failed);
    EXPECT_EQ(status->m_Status, WsxException::UnknownError);
    EXPECT_NE(status->m_StatusMessage.find("TIFF image data damaged"), std::string::npos) << status->m_StatusMessage;
    EXPECT_EQ(entriesUnder(session.getSessionFolder()), std::vector<std::string>{});
    EXPECT_EQ(errorOf([&] { session.getImportedFile(jobId); }), WsxException::InvalidTokenId);
    EXPECT_EQ(errorOf([&] { session.processImage(jobId, "0", nullptr); }), WsxException::InvalidTokenId);

    // Ending it answers its status; then it is gone.
    EXPECT_EQ(std::dynamic_pointer_cast<wsxcommunication::StatusResult>(session.endScanJob(jobId))->m_StatusCode,
              wsxcommunication::TaskState::Failed);
    EXPECT_EQ(errorOf([&] { session.getStatus(jobId); }), WsxException::InvalidTokenId);

    // Failed again; the next import replaces it and takes the next number.
    const std::string again = session.startImporting(ImportTask::textSource(document, true));
    EXPECT_EQ(again, sid + "_2");
    EXPECT_EQ(jobStatus(session, again)->m_StatusCode, wsxcommunication::TaskState::Failed);
    const std::string next =
        session.startImporting(ImportTask::textSource(tiffDataUrl(crafted::group4Tiff({white, white}, 64)), true));
    EXPECT_EQ(next, sid + "_4");
    status = jobStatus(session, next);
    EXPECT_EQ((std::pair<int, int>(static_cast<int>(status->m_StatusCode), status->m_NumberOfScannedImages)),
              (std::pair<int, int>(static_cast<int>(wsxcommunication::TaskState::Done), 2)));
    EXPECT_EQ(errorOf([&] { session.getStatus(again); }), WsxException::InvalidTokenId);
    EXPECT_EQ(entriesUnder(session.getSessionFolder()),
              (std::vector<std::string>{sid + "_4", sid + "_4/O_0.tif", sid + "_4/O_1.tif", sid + "_4/original.img"}));
}
