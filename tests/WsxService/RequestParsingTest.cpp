#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/WsxHttpService.h"

#include <gtest/gtest.h>

using web::http::http_request;
using web::http::methods;

namespace
{
http_request requestFor(const std::string& relativeUri)
{
    http_request request(methods::GET);
    request.set_request_uri(web::uri(relativeUri));
    return request;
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
        {"loadscanneroption=3", "option", "3"},             // a part of the key is enough
        {"App=x&application=y", "app", "y"},                // both match; "application" sorts later
        {"APP=x", "app", "x"},
        {"scannername=My%20Scanner", "scannername", "My%20Scanner"}, // values stay encoded
        {"value=", "value", ""},
        {"other=1", "value", ""},                           // absent
        {"intvalue=5&value=6", "value", "6"},
        {"a=1&b=2", "", "2"},                               // an empty name matches every key
        {"method=cb;x=1", "method", "cb"},                  // ";" separates when no "&" follows
        {"method=cb;x&y=1", "method", "cb;x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getParameter(requestFor("/scanservice/v1/getstatus?" + c.query), c.name), c.value)
            << c.query << " / " << c.name;
}

TEST(GetParameterTest, CallbackNamesAreIdentifiers)
{
    for (const std::string good : {"", "cb", "jQuery123_456", "a.b.c", "$x", "_"})
        EXPECT_TRUE(isMethodNameValid(good)) << good;
    const std::vector<std::string> bad = {"cb(", "a;b", "1cb", "x'y", "a/b", "a=b", "<x>", "a b", std::string(129, 'a')};
    for (const auto& name : bad)
        EXPECT_FALSE(isMethodNameValid(name)) << name;
    EXPECT_TRUE(isMethodNameValid(std::string(128, 'a')));
}

TEST(RequestOriginTest, OriginHeaderElseTheRefererOrigin)
{
    http_request request = requestFor("/scanservice/v1/createsession");
    EXPECT_EQ(requestOrigin(request), "");
    request.headers().add("Referer", "https://app.example:8443/scan/page.html?x=1");
    EXPECT_EQ(requestOrigin(request), "https://app.example:8443");
    request.headers().add("Origin", "http://other.example");
    EXPECT_EQ(requestOrigin(request), "http://other.example");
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
