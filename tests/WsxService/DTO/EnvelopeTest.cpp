#include "WsxService/DTO/Result.h"
#include "tests/WsxService/DTO/DtoTestSupport.h"
#include "InternalCommon/WsxException.h"

using namespace wsxcommunication;

using EnvelopeTest = VersionFixture;

TEST_F(EnvelopeTest, DefaultsAreWrittenCompactInKeyOrder)
{
    EXPECT_EQ(Result().toJsonString(), R"({"SessionID":"","Status":0,"StatusMessage":"Success","Version":"9.8.7"})");
    EXPECT_EQ(StatusResult().toJsonString(),
              R"({"SessionID":"","Status":0,"StatusCode":0,"StatusMessage":"Success","TokenID":"","Version":"9.8.7"})");
}

TEST_F(EnvelopeTest, VersionIsCopiedWhenTheObjectIsMade)
{
    Result result;
    Configuration::m_Version = "later";
    EXPECT_EQ(result.m_Version, "9.8.7");
    EXPECT_EQ(Result().m_Version, "later");
}

TEST_F(EnvelopeTest, ErrorsFillStatusAndMessageOnly)
{
    auto result = std::make_shared<StatusResult>();
    result->m_SessionID = "s1";
    result->m_TokenID = "t";
    WsxException(WsxException::InvalidSession).initResult(result);
    EXPECT_EQ(
        result->toJsonString(),
        R"({"SessionID":"s1","Status":-4,"StatusCode":0,"StatusMessage":"Invalid session","TokenID":"t","Version":"9.8.7"})");
}

TEST_F(EnvelopeTest, StatusReadsBackWhatItWritesAndCopies)
{
    StatusResult written;
    written.m_SessionID = "abc";
    written.m_Status = -17;
    written.m_StatusMessage = "busy";
    written.m_StatusCode = TaskState::Failed;
    written.m_TokenID = "T_1";
    written.m_Version = "2.0";

    StatusResult read(parseJson(written.toJsonString()));
    EXPECT_EQ(read.toJsonString(), written.toJsonString());
    StatusResult copy(read);
    EXPECT_EQ(copy.toJsonString(), written.toJsonString());

    // Integers may come as strings of digits.
    StatusResult fromText(
        parseJson(R"({"SessionID":"","Status":"-5","StatusCode":"2","StatusMessage":"m","TokenID":"","Version":"v"})"));
    EXPECT_EQ(fromText.m_Status, -5);
    EXPECT_EQ(fromText.m_StatusCode, TaskState::Cancelled);
}

TEST_F(EnvelopeTest, ReadingFailsOnMissingOrMistypedKeysAndKeepsWhatWasRead)
{
    struct Case
    {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"({"SessionID":5,"Status":0,"StatusMessage":"","Version":""})", "not a string"},
        {R"({"Status":0,"StatusMessage":"","Version":""})", "not a string"},
        {R"({"SessionID":"","StatusMessage":"","Version":""})", "not a number"},
        {R"({"SessionID":"","Status":true,"StatusMessage":"","Version":""})", "not a number"},
        {R"({"SessionID":"","Status":"x","StatusMessage":"","Version":""})", "stoi"},
        {R"([1,2])", "not an object"},
        {R"("text")", "not an object"},
    };
    for (const auto& c : cases)
    {
        Result result;
        EXPECT_EQ(thrownText([&] { result.fromJson(parseJson(c.json)); }), c.text) << c.json;
    }

    Result partial;
    EXPECT_THROW(partial.fromJson(parseJson(R"({"SessionID":"kept","Status":"x"})")), std::invalid_argument);
    EXPECT_EQ(partial.m_SessionID, "kept");
    EXPECT_EQ(partial.m_StatusMessage, "Success");
}
