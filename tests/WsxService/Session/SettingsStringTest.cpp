// The scanner settings string: its parser, and a round trip through a
// scanner of SANE's test backend.
#include "tests/DefaultCapture/CaptureTestSupport.h"
#include "tests/support/IdleCapture.h"

#include "WsxService/Session/ScannerSettingsManager.h"

#include <stdexcept>

using namespace capturetest;
using wsxscanning::DefaultCapture;

namespace
{
// Records the tags applied; answers tags from a fixed table.
class RecordingCapture : public IdleCapture
{
public:
    std::string getCurrentScanner() override { return "scanner"; }
    std::shared_ptr<wsxscanning::Tag> getTag(int number) override
    {
        if (number == 1294)
            return stringTag(1294, "US Letter");
        if (number == 5940)
            return integerTag(5940, 4);
        return rationalTag(282, 300, 1); // 282 and 283 alike
    }
    void setTag(std::shared_ptr<wsxscanning::Tag> tag) override
    {
        if (tag->m_Number == 9999)
            throw wsxscanning::ScanException(WsxException::TagNotFound);
        applied.push_back(tag->toString() + "/" + std::to_string(static_cast<int>(tag->m_Type)));
    }

    std::vector<std::string> applied; // "number=value/type"
};

std::vector<std::string> applyAll(const std::vector<std::string>& chunks)
{
    auto capture = std::make_shared<RecordingCapture>();
    ScannerSettingsManager manager(capture);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i)
        manager.add(chunks[i]);
    manager.complete(chunks.back());
    return capture->applied;
}
} // namespace

TEST(SettingsString, IsBuiltFromTheFourTagsWithTheResolutionTwice)
{
    ScannerSettingsManager manager(std::make_shared<RecordingCapture>());
    EXPECT_EQ("_StateVer=2.0+_DriverName=WsxForMac+5940=4+1294=US Letter+282=300/1+282=300/1+", manager.getSettings());
}

TEST(SettingsString, ParsesEntriesByTheirValueText)
{
    struct Case
    {
        std::vector<std::string> chunks;
        std::vector<std::string> applied;
    };
    const std::vector<Case> cases = {
        {{"_StateVer=2.0+_DriverName=WsxForMac+5940=2+1294=A4+282=300/1+282=300/1+"},
         {"5940=2/0", "1294=A4/1", "282=300/1/2", "282=300/1/2"}},
        // Chunks give what the whole string gives.
        {{"_StateVer=2.0+_Driver", "Name=WsxForMac+5940=2+1294=A", "4+282=300/1+282=300/1+"},
         {"5940=2/0", "1294=A4/1", "282=300/1/2", "282=300/1/2"}},
        // Headers with other values, empty pieces, pieces without or with two "=".
        {{"_StateVer=9.9+_DriverName=Other+"}, {}},
        {{"++5940+1294=A=4+=+5940=3"}, {"5940=3/0"}},
        // Digits only are an integer even for the page size; "/" makes a rational.
        {{"1294=10+5940=1/2+"}, {"1294=10/0", "5940=1/2/2"}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.applied, applyAll(c.chunks)) << c.chunks.front();
    }
}

TEST(SettingsString, StopsAtTheFirstBadEntryAfterApplyingTheOnesBefore)
{
    auto capture = std::make_shared<RecordingCapture>();
    ScannerSettingsManager manager(capture);
    EXPECT_THROW(manager.complete("5940=3+282=300/+282=150/1+"), std::invalid_argument);
    EXPECT_EQ((std::vector<std::string>{"5940=3/0"}), capture->applied);

    for (const std::string text : {"x=3+", "5940=99999999999+", "9999=1+"})
    {
        auto other = std::make_shared<RecordingCapture>();
        ScannerSettingsManager failing(other);
        EXPECT_ANY_THROW(failing.complete(text)) << text;
        EXPECT_TRUE(other->applied.empty()) << text;
    }
}

TEST(SettingsString, RefusesMoreThanItsLimitOfChunks)
{
    ScannerSettingsManager manager(std::make_shared<RecordingCapture>());
    const std::string chunk(ScannerSettingsManager::kMaxSettingsLength / 2, 'x');
    manager.add(chunk);
    manager.add(chunk);
    try
    {
        manager.add("+");
        ADD_FAILURE() << "the collected text grew beyond its limit";
    }
    catch (const WsxException& e)
    {
        EXPECT_EQ(-31, e.getErrorCode());
        EXPECT_EQ("settings", e.getDetails());
    }
}

TEST(SettingsString, SplitKeepsInnerAndLeadingEmptyPieces)
{
    using Pieces = std::vector<std::string>;
    EXPECT_EQ((Pieces{"", "a", "", "b"}), ScannerSettingsManager::split("+a++b+", '+'));
    EXPECT_EQ((Pieces{"abc"}), ScannerSettingsManager::split("abc", '+'));
    EXPECT_EQ(Pieces{}, ScannerSettingsManager::split("", '+'));
}

TEST(SettingsString, RoundTripsThroughAScanner)
{
    SaneTestBackend backend;
    runWithMainLoop([] {
        auto capture = std::make_shared<DefaultCapture>();
        ASSERT_FALSE(loadScanner(*capture, "Noname frontend-tester"));
        capture->setTag(integerTag(5940, 1));
        capture->setTag(stringTag(1294, "A6"));
        capture->setTag(rationalTag(282, 150, 1));
        const std::string saved = ScannerSettingsManager(capture).getSettings();
        EXPECT_EQ("_StateVer=2.0+_DriverName=WsxForMac+5940=1+1294=A6+282=150/1+282=150/1+", saved);

        capture->setTag(integerTag(5940, 4));
        capture->setTag(stringTag(1294, "Default"));
        capture->setTag(rationalTag(282, 300, 1));
        ASSERT_NE(saved, ScannerSettingsManager(capture).getSettings());

        ScannerSettingsManager restore(capture);
        restore.add(saved.substr(0, 20));
        restore.complete(saved.substr(20));
        EXPECT_EQ(saved, ScannerSettingsManager(capture).getSettings());
    });
}
