// The scanner tasks over a capture object on SANE's test backend: listing,
// loading by name, selecting, the recent scanner with its fallbacks, and the
// settings dialog.
#include "tests/DefaultCapture/SettingsFile.h"

#include "WsxService/DTO/LoadScannerResult.h"
#include "WsxService/DTO/ScannerListResult.h"
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"
#include "WsxService/Tasks/GetScannerListTask.h"
#include "WsxService/Tasks/LoadRecentScannerTask.h"
#include "WsxService/Tasks/LoadScannerTask.h"
#include "WsxService/Tasks/SelectScannerTask.h"
#include "WsxService/Tasks/ShowScannerConfigDialog.h"
#include "WsxService/Tasks/TaskThreads.h"

#include <atomic>

using namespace capturetest;
using wsxcommunication::LoadScannerResult;
using wsxscanning::DefaultCapture;

namespace
{
const std::string kScanner = "Noname frontend-tester";

// A gate that answers as told and counts the questions.
class FakeGate : public ScannerAccessManager
{
public:
    explicit FakeGate(bool grant) : ScannerAccessManager(0, "TaskTest", "https://tasks.example"), m_Grant(grant) {}
    bool requestScannerAccess() override
    {
        ++asked;
        return m_Grant;
    }
    std::atomic<int> asked{0};

private:
    bool m_Grant;
};

std::shared_ptr<LoadScannerResult> loadResult(AsyncTaskInterface& task)
{
    auto status = std::dynamic_pointer_cast<LoadScannerResult>(waitForTask(task));
    EXPECT_TRUE(status);
    return status;
}

class ScannerTasksTest : public ::testing::Test
{
protected:
    void SetUp() override { freshSettingsFile(); }
    void TearDown() override { TaskThreads::waitAll(std::chrono::seconds(10)); }

    SaneTestBackend m_Backend;
};
} // namespace

TEST_F(ScannerTasksTest, ListTasksAnswerInBothForms)
{
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        auto list = std::make_shared<GetScannerListTask<wsxcommunication::ScannerListResult>>(capture);
        list->launch();
        auto status = std::dynamic_pointer_cast<wsxcommunication::ScannerListResult>(waitForTask(*list));
        ASSERT_TRUE(status);
        EXPECT_EQ(wsxcommunication::TaskState::Done, status->m_StatusCode);
        EXPECT_EQ(0, status->m_Status);
        ASSERT_EQ(2u, status->m_Scanners.size());
        EXPECT_EQ(32u, list->getTaskId().size());

        auto v1 = std::make_shared<GetScannerListTask<wsxcommunication::ScannerListV1Result>>(capture);
        v1->launch();
        auto v1Status = std::dynamic_pointer_cast<wsxcommunication::ScannerListV1Result>(waitForTask(*v1));
        ASSERT_TRUE(v1Status);
        EXPECT_EQ(wsxcommunication::TaskState::Done, v1Status->m_StatusCode);
        ASSERT_EQ(2u, v1Status->m_Scanners.size());
        EXPECT_EQ(kScanner, v1Status->m_Scanners[0]->m_Name);
    });
}

TEST_F(ScannerTasksTest, LoadByNameReportsTheScannerOrWhyNot)
{
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        auto gate = std::make_shared<FakeGate>(true);
        std::atomic<int> completions{0};
        auto count = [&completions] { ++completions; };

        auto unknown = std::make_shared<LoadScannerTask>(capture, "No Such Scanner", gate, count);
        unknown->launch();
        auto failed = loadResult(*unknown);
        EXPECT_EQ(wsxcommunication::TaskState::Failed, failed->m_StatusCode);
        EXPECT_EQ(-7, failed->m_Status);
        EXPECT_EQ("Driver not loaded. Details:  Details: There is no scanner with such name", failed->m_StatusMessage);
        EXPECT_EQ("No Such Scanner", failed->m_ScannerName);

        auto known = std::make_shared<LoadScannerTask>(capture, kScanner, gate, count);
        known->launch();
        auto loaded = loadResult(*known);
        EXPECT_EQ(wsxcommunication::TaskState::Done, loaded->m_StatusCode);
        EXPECT_EQ(0, loaded->m_Status);
        EXPECT_EQ("Success", loaded->m_StatusMessage);
        EXPECT_EQ(kScanner, loaded->m_ScannerName);
        EXPECT_EQ(kScanner, capture->getCurrentScanner());
        TaskThreads::waitAll(std::chrono::seconds(5));
        EXPECT_EQ(2, completions.load());
        EXPECT_EQ(2, gate->asked.load());
    });
}

TEST_F(ScannerTasksTest, RefusedAccessNeverReachesTheScanner)
{
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        auto gate = std::make_shared<FakeGate>(false);
        const unsigned long opens = platform::SaneHelperProcess::openHelpersStarted();
        std::vector<std::shared_ptr<AsyncTaskInterface>> tasks = {
            std::make_shared<LoadScannerTask>(capture, kScanner, gate, nullptr),
            std::make_shared<SelectScannerTask>(capture, gate, nullptr),
            std::make_shared<LoadRecentScannerTask>(capture, gate, false, nullptr),
        };
        for (auto& task : tasks)
        {
            task->launch();
            auto status = loadResult(*task);
            EXPECT_EQ(wsxcommunication::TaskState::Failed, status->m_StatusCode);
            EXPECT_EQ(-26, status->m_Status);
            EXPECT_EQ("The user has denied Trelvix Skyfold access to the local system.", status->m_StatusMessage);
        }
        EXPECT_EQ(opens, platform::SaneHelperProcess::openHelpersStarted());
        EXPECT_EQ("", capture->getCurrentScanner());
    });
}

TEST_F(ScannerTasksTest, SelectionWithoutAChoiceFails)
{
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        auto task = std::make_shared<SelectScannerTask>(capture, std::make_shared<FakeGate>(true), nullptr);
        task->launch();
        auto status = loadResult(*task);
        EXPECT_EQ(wsxcommunication::TaskState::Failed, status->m_StatusCode);
        EXPECT_EQ(-7, status->m_Status);
        EXPECT_EQ("Driver not loaded.", status->m_StatusMessage);
        EXPECT_EQ("", status->m_ScannerName);
    });
}

TEST_F(ScannerTasksTest, SettingsDialogTaskNeedsAScannerAndEndsWhenItCloses)
{
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        auto without = std::make_shared<ShowScannerConfigDialog>(capture, nullptr);
        without->launch();
        auto status = std::dynamic_pointer_cast<wsxcommunication::StatusResult>(without->getStatus());
        EXPECT_EQ(wsxcommunication::TaskState::Failed, status->m_StatusCode) << "ended before launch() returned";
        EXPECT_EQ(-7, status->m_Status);
        EXPECT_EQ("Driver not loaded.", status->m_StatusMessage);

        ASSERT_FALSE(loadScanner(*capture, kScanner));
        auto with = std::make_shared<ShowScannerConfigDialog>(capture, nullptr);
        with->launch();
        status = std::dynamic_pointer_cast<wsxcommunication::StatusResult>(waitForTask(*with));
        EXPECT_EQ(wsxcommunication::TaskState::Done, status->m_StatusCode);
        EXPECT_EQ(0, status->m_Status);
    });
}

TEST_F(ScannerTasksTest, RecentScannerIsLoadedWithItsSettings)
{
    wsxutils::AppSettings::getInstance().setRecentScannerSettings(
        kScanner, "_StateVer=2.0+_DriverName=WsxForMac+5940=4+1294=A6+282=150/1+282=150/1+");
    EXPECT_EQ(kScanner, LoadRecentScannerTask::getRecentScannerName());
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        std::atomic<int> completions{0};
        auto task = std::make_shared<LoadRecentScannerTask>(capture, std::make_shared<FakeGate>(true), false,
                                                            [&completions] { ++completions; });
        task->launch();
        auto status = loadResult(*task);
        EXPECT_EQ(wsxcommunication::TaskState::Done, status->m_StatusCode);
        EXPECT_EQ(kScanner, status->m_ScannerName);
        EXPECT_EQ("5940=4", capture->getTag(5940)->toString());
        EXPECT_EQ("1294=A6", capture->getTag(1294)->toString());
        EXPECT_EQ("282=150/1", capture->getTag(282)->toString());
        TaskThreads::waitAll(std::chrono::seconds(5));
        EXPECT_EQ(1, completions.load());

        // With the dialog flag the task ends when the settings dialog closes.
        auto withDialog =
            std::make_shared<LoadRecentScannerTask>(capture, std::make_shared<FakeGate>(true), true, nullptr);
        withDialog->launch();
        status = loadResult(*withDialog);
        EXPECT_EQ(wsxcommunication::TaskState::Done, status->m_StatusCode);
        EXPECT_EQ(kScanner, status->m_ScannerName);
    });
}

TEST_F(ScannerTasksTest, RecentScannerFallsBackToTheSelection)
{
    wsxutils::AppSettings::getInstance().setRecentScannerSettings("Gone Scanner", "5940=4+");
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        auto task = std::make_shared<LoadRecentScannerTask>(capture, std::make_shared<FakeGate>(true), false, nullptr);
        task->launch();
        auto status = loadResult(*task);
        // The selection of this build closes without a choice.
        EXPECT_EQ(wsxcommunication::TaskState::Failed, status->m_StatusCode);
        EXPECT_EQ(-7, status->m_Status);
        EXPECT_EQ("Driver not loaded.", status->m_StatusMessage);
    });
}

TEST_F(ScannerTasksTest, RecentSettingsThatDoNotApplyFailTheTask)
{
    wsxutils::AppSettings::getInstance().setRecentScannerSettings(kScanner, "5940=3+282=300/+");
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        std::atomic<int> completions{0};
        auto task = std::make_shared<LoadRecentScannerTask>(capture, std::make_shared<FakeGate>(true), false,
                                                            [&completions] { ++completions; });
        task->launch();
        auto status = loadResult(*task);
        EXPECT_EQ(wsxcommunication::TaskState::Failed, status->m_StatusCode);
        EXPECT_EQ(-1, status->m_Status);
        EXPECT_EQ(kScanner, capture->getCurrentScanner()); // loaded, settings partly applied
        EXPECT_EQ("5940=3", capture->getTag(5940)->toString());
        TaskThreads::waitAll(std::chrono::seconds(5));
        EXPECT_EQ(1, completions.load());
    });
}

TEST(RecentScanner, UnreadableSettingsGiveNoRecentScanner)
{
    freshSettingsFile(); // no file at all
    std::string settings = "left over";
    EXPECT_EQ("", LoadRecentScannerTask::getRecentScannerSettings(settings));
    EXPECT_EQ("", settings);
}
