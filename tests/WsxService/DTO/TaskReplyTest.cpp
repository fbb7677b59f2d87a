#include "WsxService/DTO/CloneImageResult.h"
#include "WsxService/DTO/ImageStringResult.h"
#include "WsxService/DTO/JobResult.h"
#include "WsxService/DTO/LoadScannerResult.h"
#include "WsxService/DTO/MultiPageIdResult.h"
#include "WsxService/DTO/ScannerListResult.h"
#include "WsxService/DTO/ScannerSettingsResult.h"
#include "WsxService/DTO/TagDto.h"
#include "WsxService/DTO/TagResult.h"
#include "tests/WsxService/DTO/DtoTestSupport.h"

using namespace wsxcommunication;
using wsxscanning::ScannerInfo;

namespace
{
const std::string kEnvelope = R"("SessionID":"","Status":0,"StatusMessage":"Success")";
const std::string kStatus = R"("SessionID":"","Status":0,"StatusCode":0,"StatusMessage":"Success")";
} // namespace

using TaskReplyTest = VersionFixture;

TEST_F(TaskReplyTest, JobResultWritesItsTokenAsScanJobID)
{
    JobResult job;
    job.m_TokenID = "S_1";
    job.m_NumberOfScannedImages = 4;
    job.m_StatusCode = TaskState::Done;
    EXPECT_EQ(job.toJsonString(),
              R"({"NumberOfScannedImages":4,"ScanJobID":"S_1","SessionID":"","Status":0,"StatusCode":1,)"
              R"("StatusMessage":"Success","TokenID":"S_1","Version":"9.8.7"})");

    // Read back, "ScanJobID" wins over "TokenID".
    JobResult read;
    read.fromJson(parseJson(R"({"NumberOfScannedImages":"2","ScanJobID":"J","SessionID":"","Status":0,)"
                            R"("StatusCode":0,"StatusMessage":"","TokenID":"other","Version":""})"));
    EXPECT_EQ(read.m_TokenID, "J");
    EXPECT_EQ(read.m_NumberOfScannedImages, 2);

    JobResult copy(job);
    EXPECT_EQ(copy.toJsonString(), job.toJsonString());
}

TEST_F(TaskReplyTest, LoadScannerResultWritesTheNameTwice)
{
    LoadScannerResult empty;
    EXPECT_EQ(empty.toJsonString(),
              R"({"DeviceConnectionName":"","ScannerModel":"",)" + kStatus + R"(,"TokenID":"","Version":"9.8.7"})");
    LoadScannerResult loaded;
    loaded.m_ScannerName = "Flatbed 9";
    LoadScannerResult read;
    read.fromJson(loaded.toJson());
    EXPECT_EQ(read.m_ScannerName, "Flatbed 9");

    // Only "ScannerModel" is read.
    auto json = loaded.toJson();
    json["DeviceConnectionName"] = web::json::value::number(1);
    EXPECT_NO_THROW(read.fromJson(json));
}

TEST_F(TaskReplyTest, ScannerListsInBothForms)
{
    const std::vector<std::shared_ptr<ScannerInfo>> scanners = {std::make_shared<ScannerInfo>("A", true),
                                                                std::make_shared<ScannerInfo>("B", false),
                                                                std::make_shared<ScannerInfo>("C", true)};

    ScannerListResult list;
    EXPECT_EQ(list.toJsonString(), R"({"Scanners":[],)" + kStatus + R"(,"TokenID":"","Version":"9.8.7"})");
    list.setScanners(scanners);
    list.setScanners(scanners); // replaces, never appends
    EXPECT_EQ(list.toJsonString(), R"({"Scanners":[{"Connected":true,"ProductionMode":false,"ScannerName":"A"},)"
                                   R"({"Connected":false,"ProductionMode":false,"ScannerName":"B"},)"
                                   R"({"Connected":true,"ProductionMode":false,"ScannerName":"C"}],)" +
                                       kStatus + R"(,"TokenID":"","Version":"9.8.7"})");
    // An entry shows the scanner as it is when written.
    scanners[1]->m_Connected = true;
    EXPECT_TRUE(list.toJson()["Scanners"][1]["Connected"].as_bool());
    scanners[1]->m_Connected = false;

    ScannerListResult read;
    read.fromJson(list.toJson());
    EXPECT_EQ(read.toJsonString(), list.toJsonString());

    ScannerListV1Result v1;
    EXPECT_EQ(v1.toJsonString(),
              R"({"ConnectedDevices":[],)" + kStatus + R"(,"TokenID":"","UndetectedDevices":[],"Version":"9.8.7"})");
    v1.m_Scanners = scanners;
    EXPECT_EQ(v1.toJsonString(), R"({"ConnectedDevices":["A","C"],)" + kStatus +
                                     R"(,"TokenID":"","UndetectedDevices":["B"],"Version":"9.8.7"})");
    ScannerListV1Result readV1;
    readV1.fromJson(v1.toJson());
    ASSERT_EQ(readV1.m_Scanners.size(), 3u);
    EXPECT_EQ(readV1.m_Scanners[1]->m_Name, "C");
    EXPECT_TRUE(readV1.m_Scanners[1]->m_Connected);
    EXPECT_EQ(readV1.m_Scanners[2]->m_Name, "B");
    EXPECT_FALSE(readV1.m_Scanners[2]->m_Connected);
}

TEST_F(TaskReplyTest, ScannerEntryReadsNameAndConnectedOnly)
{
    ScannerInfoDto entry(parseJson(R"({"ScannerName":"X","Connected":true,"ProductionMode":true})"));
    EXPECT_EQ(entry.m_ScannerInfo->m_Name, "X");
    EXPECT_TRUE(entry.m_ScannerInfo->m_Connected);
    EXPECT_FALSE(entry.m_ScannerInfo->m_ProductionMode);
    EXPECT_EQ(thrownText([] { ScannerInfoDto(parseJson(R"({"ScannerName":"X"})")); }), "not a boolean");
    EXPECT_EQ(thrownText([] { ScannerInfoDto(parseJson(R"({"ScannerName":"X","Connected":"true"})")); }),
              "not a boolean");
    EXPECT_THROW(ScannerInfoDto{std::shared_ptr<ScannerInfo>()}, std::invalid_argument);
}

TEST_F(TaskReplyTest, MultiPageIdResultKeepsLargeFileSizes)
{
    MultiPageIdResult result;
    result.m_ImageID = "M_0";
    result.m_NumberOfPages = 3;
    result.m_NumberOfProcessedPages = 1;
    result.m_FileType = 196608;
    result.m_FileSize = 5000000000LL;
    EXPECT_EQ(result.toJsonString(), R"({"FileSize":5000000000,"FileType":196608,"ImageID":"M_0","NumberOfPages":3,)"
                                     R"("NumberOfProcessedPages":1,)" +
                                         kStatus + R"(,"TokenID":"","Version":"9.8.7"})");
    MultiPageIdResult read;
    read.fromJson(result.toJson());
    EXPECT_EQ(read.toJsonString(), result.toJsonString());

    // "FileSize" must be a number, unlike the 32-bit integers.
    auto json = result.toJson();
    json["FileType"] = web::json::value::string("393216");
    json["FileSize"] = web::json::value::string("12");
    EXPECT_EQ(thrownText([&] { read.fromJson(json); }), "not a number");
    EXPECT_EQ(read.m_FileType, 393216);
}

TEST_F(TaskReplyTest, TagResultWithAndWithoutTag)
{
    TagResult none;
    EXPECT_EQ(none.toJsonString(), "{" + kEnvelope + R"(,"Version":"9.8.7"})");

    auto tag = std::make_shared<wsxscanning::Tag>(282, wsxscanning::TagType::Rational);
    tag->setTagValue(std::make_shared<wsxscanning::TagValue>(300, 1, ""));
    tag->setTagChoices(std::make_shared<wsxscanning::TagChoices>(std::vector<std::int32_t>{150, 300},
                                                                 std::vector<std::int32_t>{1, 1}));
    TagResult result;
    result.setTag(tag);
    EXPECT_EQ(
        result.toJsonString(),
        R"({"Choices":{"ChoiceKind":2,"IntegerList":[150,300],"RationalDenominatorList":[1,1],"StringList":[]},)" +
            kEnvelope +
            R"(,"TagID":282,"TagType":2,"Value":{"DenominatorValue":1,"IntegerValue":300,"StringValue":""},"Version":"9.8.7"})");

    // The reply shows the tag as it is when written.
    tag->setTagValue(std::make_shared<wsxscanning::TagValue>(600, 1, ""));
    EXPECT_EQ(result.toJson()["Value"]["IntegerValue"].as_integer(), 600);

    TagResult read;
    read.fromJson(result.toJson());
    ASSERT_TRUE(read.m_Tag);
    EXPECT_EQ(read.m_Tag->m_Number, 282);
    EXPECT_EQ(read.m_Tag->m_Type, wsxscanning::TagType::Rational);
    EXPECT_TRUE(*read.m_Tag->m_TagValue == wsxscanning::TagValue(600, 1, ""));
    EXPECT_FALSE(read.m_Tag->m_TagChoices);
    // A tag read back without choices is written with null choices.
    EXPECT_TRUE(read.toJson()["Choices"].is_null());
}

TEST_F(TaskReplyTest, TagValueKeysAreOptional)
{
    EXPECT_EQ(TagValueDto(std::make_shared<wsxscanning::TagValue>()).toJsonString(),
              R"({"DenominatorValue":0,"IntegerValue":0,"StringValue":""})");
    EXPECT_EQ(TagChoicesDto(std::make_shared<wsxscanning::TagChoices>(std::vector<std::int32_t>{})).toJsonString(),
              R"({"ChoiceKind":2,"IntegerList":[],"RationalDenominatorList":[],"StringList":[]})");

    struct Case
    {
        web::json::value json;
        wsxscanning::TagValue expected;
    };
    const Case cases[] = {
        {parseJson("{}"), wsxscanning::TagValue(0, 0, "")},
        {web::json::value::null(), wsxscanning::TagValue(0, 0, "")},
        {parseJson("[1]"), wsxscanning::TagValue(0, 0, "")},
        {parseJson(R"({"IntegerValue":"300"})"), wsxscanning::TagValue(300, 0, "")},
        {parseJson(R"({"StringValue":"A4","DenominatorValue":2})"), wsxscanning::TagValue(0, 2, "A4")},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(*TagValueDto(c.json).m_TagValue == c.expected) << c.json.serialize();
    }

    EXPECT_EQ(thrownText([] { TagValueDto(parseJson(R"({"StringValue":5})")); }), "not a string");
    EXPECT_EQ(thrownText([] { TagValueDto(parseJson(R"({"IntegerValue":null})")); }), "not a number");
    EXPECT_FALSE(TagChoicesDto(parseJson(R"({"ChoiceKind":2})")).m_TagChoices);
}

TEST_F(TaskReplyTest, SettingsSliceAndCloneReplies)
{
    ScannerSettingsResult settings("_StateVer=2.0+");
    EXPECT_EQ(settings.toJsonString(), R"({"SessionID":"","SettingsString":"_StateVer=2.0+","Status":0,)"
                                       R"("StatusMessage":"Success","Version":"9.8.7"})");
    ScannerSettingsResult same("_StateVer=2.0+");
    EXPECT_TRUE(settings == same);
    same.m_SessionID = "other";
    EXPECT_FALSE(settings == same); // the envelope takes part
    ScannerSettingsResult read("");
    read.fromJson(settings.toJson());
    EXPECT_TRUE(read == settings);

    ImageStringResult slice("I_3", 1, "QUJD");
    EXPECT_EQ(slice.toJsonString(),
              R"({"Data":"QUJD","DataEncoding":1,"ImageID":"I_3",)" + kEnvelope + R"(,"Version":"9.8.7"})");
    ImageStringResult readSlice("", 0, "");
    readSlice.fromJson(slice.toJson());
    EXPECT_EQ(readSlice.toJsonString(), slice.toJsonString());

    CloneImageResult clone("2");
    EXPECT_EQ(clone.toJsonString(), "{" + kEnvelope + R"(,"Target":"2","Version":"9.8.7"})");
    CloneImageResult readClone("");
    readClone.fromJson(clone.toJson());
    EXPECT_EQ(readClone.m_Target, "2");
}
