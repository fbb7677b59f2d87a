#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/RequestParsing.h"

#include <gtest/gtest.h>

namespace
{
WebRequest requestFor(const std::string& target, HttpFields fields = {}, const std::string& body = "")
{
    auto request = std::make_shared<HttpRequest>();
    request->method = "GET";
    request->target = target;
    request->fields = std::move(fields);
    request->body = RequestBody::fromText(body);
    return readWebRequest(request);
}
} // namespace

TEST(GetParameterTest, KeysMatchBySubstringWithoutCaseAndTheLastInKeyOrderWins)
{
    struct Case
    {
        std::string query;
        std::string name;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"session=abc&tokenid=t1", "session", "abc"},
        {"loadscanneroption=3", "option", "3"}, // a part of the key is enough
        {"App=x&application=y", "app", "y"},    // both match; "application" sorts later
        {"APP=x", "app", "x"},
        {"scannername=My%20Scanner", "scannername", "My%20Scanner"}, // values stay encoded
        {"value=", "value", ""},
        {"other=1", "value", ""}, // absent
        {"intvalue=5&value=6", "value", "6"},
        {"a=1&b=2", "", "2"},              // an empty name matches every key
        {"method=cb;x=1", "method", "cb"}, // ";" separates when no "&" follows
        {"method=cb;x&y=1", "method", "cb;x"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(getParameter(requestFor("/scanservice/v1/getstatus?" + c.query), c.name), c.value)
            << c.query << " / " << c.name;
    }
}

TEST(GetParameterTest, CallbackNamesAreIdentifiers)
{
    for (const std::string good : {"", "cb", "jQuery123_456", "a.b.c", "$x", "_"})
    {
        EXPECT_TRUE(isMethodNameValid(good)) << good;
    }
    const std::vector<std::string> bad = {
        "cb(", "a;b", "1cb", "x'y", "a/b", "a=b", "<x>", "a b", std::string(129, 'a')};
    for (const auto& name : bad)
    {
        EXPECT_FALSE(isMethodNameValid(name)) << name;
    }
    EXPECT_TRUE(isMethodNameValid(std::string(128, 'a')));
}

TEST(RequestOriginTest, OriginHeaderElseTheRefererOrigin)
{
    HttpFields fields;
    EXPECT_EQ(requestOrigin(requestFor("/scanservice/v1/createsession", fields)), "");
    fields.add("Referer", "https://app.example:8443/scan/page.html?x=1");
    EXPECT_EQ(requestOrigin(requestFor("/scanservice/v1/createsession", fields)), "https://app.example:8443");
    fields.add("origin", "http://other.example");
    EXPECT_EQ(requestOrigin(requestFor("/scanservice/v1/createsession", fields)), "http://other.example");
}

TEST(RequestTargetTest, PathBelowTheServiceIsDecodedAndSplitAndUnreadableTargetsAreRefused)
{
    const auto request = requestFor("/scanservice/V1//a%20b/x?q=[1]");
    EXPECT_EQ(request.segments, (std::vector<std::string>{"V1", "a b", "x"}));
    EXPECT_EQ(request.uri, "/scanservice/V1//a%20b/x?q=%5B1%5D");
    EXPECT_EQ(getParameter(request, "q"), "%5B1%5D");
    EXPECT_TRUE(requestFor("/other/v1/getstatus").segments.empty());
    EXPECT_THROW(requestFor(",~,_:H"), std::invalid_argument); // no scheme can start with ","
}

TEST(NormalizeRequestTarget, EncodesWhatAUriMayNotHoldAndKeepsTheRest)
{
    const struct
    {
        std::string raw;
        std::string normalized;
    } cases[] = {
        {"/scanservice/v1/getstatus?session=ab&x=1", "/scanservice/v1/getstatus?session=ab&x=1"},
        {"/a?x=[0]", "/a?x=%5B0%5D"},
        {"/a%5B/b?c=%5d", "/a%5B/b?c=%5d"},
        {"/a b#c", "/a%20b%23c"},
        {"/100%", "/100%25"},
        {"/%4", "/%254"},
        {"/\xc3\xa9", "/%C3%A9"},
        {"/a{|}\\^`\"<>", "/a%7B%7C%7D%5C%5E%60%22%3C%3E"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(normalizeRequestTarget(c.raw), c.normalized) << c.raw;
    }
}

// A JSON body is read by its declared type and charset, as the JSON
// library reads a message: no type or no body is null, another type fails
// with the library's text, the charset is converted.
TEST(RequestJsonTest, BodyIsReadByItsDeclaredTypeAndCharset)
{
    auto json = [](const std::string& type, const std::string& body) {
        HttpFields fields;
        if (!type.empty())
            fields.add("Content-Type", type);
        return requestJson(requestFor("/scanservice/v1/s", fields, body));
    };
    EXPECT_TRUE(json("", "{\"a\":1}").is_null());
    EXPECT_TRUE(json("application/json", "").is_null());
    EXPECT_EQ(json("application/json", "{\"a\":1}").at("a").as_integer(), 1);
    EXPECT_EQ(json("Text/JSON; charset=UTF-8", "[2]").at(0).as_integer(), 2);
    EXPECT_EQ(json("application/json; charset=\"us-ascii\"", "[3]").at(0).as_integer(), 3);
    EXPECT_EQ(json("application/json; charset=iso-8859-1", "[\"\xe9\"]").at(0).as_string(), "\xc3\xa9");
    EXPECT_EQ(json("application/json; charset=utf-16le", std::string("[\0"
                                                                     "4\0]\0",
                                                                     6))
                  .at(0)
                  .as_integer(),
              4);
    EXPECT_EQ(json("application/json; charset=utf-16be", std::string("\0[\0"
                                                                     "5\0]",
                                                                     6))
                  .at(0)
                  .as_integer(),
              5);
    EXPECT_EQ(json("application/json; charset=utf-16", std::string("\xff\xfe[\0"
                                                                   "6\0]\0",
                                                                   8))
                  .at(0)
                  .as_integer(),
              6);
    EXPECT_EQ(json("application/json; charset=utf-16", std::string("\0[\0"
                                                                   "7\0]",
                                                                   6))
                  .at(0)
                  .as_integer(),
              7);
    try
    {
        json("text/plain", "{}");
        ADD_FAILURE() << "a text/plain body was read as JSON";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Incorrect Content-Type: must be textual to extract_string, JSON to extract_json.");
    }
    EXPECT_THROW(json("application/json; charset=koi8-r", "{}"), std::runtime_error);
    EXPECT_THROW(json("application/json", "{"), web::json::json_exception);
}

TEST(CreateFilterSettingsTest, BuildsOnlyTheFiltersAskedFor)
{
    auto none = createFilterSettings("", "", "", "", "", "", "", "");
    EXPECT_EQ(none->m_ImageOutput->m_FileType, 0);
    EXPECT_EQ(none->m_ImageOutput->m_Compression, 0);
    EXPECT_TRUE(none->m_Filters.empty());

    auto both = createFilterSettings("720896", "6", "true", "1", "", "", "", "300");
    EXPECT_EQ(both->m_ImageOutput->m_FileType, 720896);
    EXPECT_EQ(both->m_ImageOutput->m_Compression, 6);
    ASSERT_EQ(both->m_Filters.size(), 2u);
    EXPECT_EQ(both->m_Filters[0]->m_Name, "transformation");
    EXPECT_EQ(both->m_Filters[0]->getProperties(),
              (std::map<std::string, std::string>{{"height", "300"}, {"rotation", "1"}, {"width", ""}}));
    EXPECT_EQ(both->m_Filters[1]->m_Name, "colortransformation");
    EXPECT_EQ(both->m_Filters[1]->getProperties(),
              (std::map<std::string, std::string>{{"brightness", ""}, {"contrast", ""}, {"convertmode", "1"}}));

    auto colourOnly = createFilterSettings("", "", "True", "", "", "", "", "");
    ASSERT_EQ(colourOnly->m_Filters.size(), 1u);
    EXPECT_EQ(colourOnly->m_Filters[0]->getProperties().at("convertmode"), "0"); // exactly "true" only
    EXPECT_THROW(createFilterSettings("tiff", "", "", "", "", "", "", ""), std::invalid_argument);
}
