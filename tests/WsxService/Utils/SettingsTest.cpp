#include "tests/support/TempDir.h"
#include "WsxService/Utils/AppSettings.h"

#include <gtest/gtest.h>

using wsxutils::AppSettings;
using wsxutils::XmlSerializer;

namespace
{
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

int errorCodeOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const WsxException& e)
    {
        return e.getErrorCode();
    }
    return 0;
}
} // namespace

TEST(SerializerTest, MissingFileFailsReadsAndIsCreatedByAWrite)
{
    TempDir dir;
    XmlSerializer store(dir.file("settings.dat"));
    EXPECT_EQ(errorCodeOf([&] { store.readValue<bool>("Settings.A.B", false); }), -15);

    store.writeValue<bool>("Settings.CaptureServiceSettings.Tracer.Enabled", false);
    store.writeValue<int>("Settings.CaptureServiceSettings.Tracer.MinSeverity", 4);
    EXPECT_EQ(readFile(dir.file("settings.dat")),
              kHeader + "<Settings><CaptureServiceSettings><Tracer><Enabled>false</Enabled>"
                        "<MinSeverity>4</MinSeverity></Tracer></CaptureServiceSettings></Settings>");
}

TEST(SerializerTest, ValuesConvertOrFallBackToTheDefault)
{
    TempDir dir;
    writeFile(dir.file("s.dat"), kHeader + "<Settings><Flag>1</Flag><Off>0</Off><Number>abc</Number>"
                                           "<Text>scanner one</Text></Settings>");
    XmlSerializer store(dir.file("s.dat"));
    EXPECT_TRUE(store.readValue<bool>("Settings.Flag", false));
    EXPECT_FALSE(store.readValue<bool>("Settings.Off", true));
    EXPECT_EQ(store.readValue<int>("Settings.Number", 0), 0);
    EXPECT_EQ(store.readValue<int>("Settings.Absent", 7), 7);
    EXPECT_EQ(store.readValue<std::string>("Settings.Text", ""), "scanner one");

    store.writeValue<bool>("Settings.Flag", store.readValue<bool>("Settings.Flag", false));
    EXPECT_NE(readFile(dir.file("s.dat")).find("<Flag>true</Flag>"), std::string::npos);
}

TEST(SerializerTest, MalformedFileFailsReadsAndIsReplacedByTheNextWrite)
{
    TempDir dir;
    writeFile(dir.file("s.dat"), "<Settings><Tracer>");
    XmlSerializer store(dir.file("s.dat"));
    EXPECT_EQ(errorCodeOf([&] { store.readValue<int>("Settings.Tracer", 0); }), -15);
    store.writeValue<std::string>("Settings.Key", "v");
    EXPECT_EQ(readFile(dir.file("s.dat")), kHeader + "<Settings><Key>v</Key></Settings>");
}

TEST(SerializerTest, WriteLeavesNoTemporaryFilesBehind)
{
    TempDir dir;
    XmlSerializer store(dir.file("s.dat"));
    for (int i = 0; i < 5; ++i)
        store.writeValue<int>("Settings.N" + std::to_string(i), i);
    int files = 0;
    for (auto it = boost::filesystem::directory_iterator(dir.path()); it != boost::filesystem::directory_iterator();
         ++it)
        ++files;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(store.readValue<int>("Settings.N4", 0), 4);
}

// AppSettings is a process-wide singleton bound to the first path it is given,
// so all its checks share one file.
class AppSettingsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        AppSettings::initialize(s_dir->file("settings.dat"));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { boost::filesystem::remove(s_dir->file("settings.dat")); }
    static std::string content() { return readFile(s_dir->file("settings.dat")); }

    static TempDir* s_dir;
};
TempDir* AppSettingsTest::s_dir = nullptr;

TEST_F(AppSettingsTest, TracerSwitches)
{
    AppSettings& settings = AppSettings::getInstance();
    EXPECT_EQ(errorCodeOf([&] { settings.getTraceEnabled(); }), -15);
    settings.setTraceEnabled(true);
    settings.setTraceMinSeverityLevel(Tracer::warning);
    EXPECT_TRUE(settings.getTraceEnabled());
    EXPECT_EQ(settings.getTraceMinSeverityLevel(), Tracer::warning);
}

TEST_F(AppSettingsTest, RecentScannerLeavesTheSettingsUntouchedWhenThereIsNone)
{
    AppSettings& settings = AppSettings::getInstance();
    settings.setTraceEnabled(false);
    std::string scannerSettings = "unchanged";
    EXPECT_EQ(settings.getRecentScannerSettings(scannerSettings), "");
    EXPECT_EQ(scannerSettings, "unchanged");

    settings.setRecentScannerSettings("test:0", "_StateVer=2.0+");
    EXPECT_EQ(settings.getRecentScannerSettings(scannerSettings), "test:0");
    EXPECT_EQ(scannerSettings, "_StateVer=2.0+");
    EXPECT_NE(content().find("<RecentScanner><Name>test:0</Name><Settings>_StateVer=2.0+</Settings>"),
              std::string::npos);
}

TEST_F(AppSettingsTest, ApplicationNamesKeepTheirKeysOrAreEncoded)
{
    AppSettings& settings = AppSettings::getInstance();
    settings.setTraceEnabled(false);
    settings.setSecurityWarningDialogSuppressed("my.app_1", true);
    EXPECT_NE(content().find("<ScanApplicationSettings><my><app_1><DisableWarning>true</DisableWarning>"),
              std::string::npos);

    // Names that would not be valid element names, or would change the tree's shape.
    const std::vector<std::string> hostile = {"a/b", "<x>", "a..b", "", ".", "enc_41", "x y", "ä"};
    for (const auto& name : hostile)
        settings.setSecurityWarningDialogSuppressed(name, true);
    for (const auto& name : hostile)
    {
        EXPECT_TRUE(settings.getSecurityWarningDialogSuppressed(name)) << name;
    }
    EXPECT_FALSE(settings.getSecurityWarningDialogSuppressed("other"));
    EXPECT_FALSE(settings.getTraceEnabled()); // the file is still readable
    EXPECT_NE(AppSettings::encodeApplicationName("enc_41"), AppSettings::encodeApplicationName("A"));
}

TEST(AppSettingsInstanceDeathTest, WithoutAPathTheStoreIsAnInvalidOperation)
{
    EXPECT_EXIT(std::exit(errorCodeOf([] { AppSettings::getInstance(); }) == -35 ? 0 : 1), testing::ExitedWithCode(0),
                "");
}
