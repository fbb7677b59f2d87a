// The session's jobs on disk: the folder a job gets.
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
