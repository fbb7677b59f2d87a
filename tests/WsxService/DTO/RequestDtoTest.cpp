#include "WsxService/DTO/CloneSettings.h"
#include "WsxService/DTO/FileDataDto.h"
#include "WsxService/DTO/Filter.h"
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/FiltersConfigurationResult.h"
#include "WsxService/DTO/ImageOutput.h"
#include "tests/WsxService/DTO/DtoTestSupport.h"

using namespace wsxcommunication;

TEST(RequestDtoTest, ImportBodyPageSplittingIsOptional)
{
    FileDataDto onlyData;
    onlyData.fromJson(parseJson(R"({"FileData":"data:image/png;base64,AAAA"})"));
    EXPECT_EQ(onlyData.m_FileData, "data:image/png;base64,AAAA");
    EXPECT_FALSE(onlyData.m_PageSplitting);

    FileDataDto splitting;
    splitting.fromJson(parseJson(R"({"FileData":"x","PageSplitting":true})"));
    EXPECT_TRUE(splitting.m_PageSplitting);
    EXPECT_EQ(splitting.toJsonString(), R"({"FileData":"x","PageSplitting":true})");

    struct Case
    {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"({"FileData":"x","PageSplitting":"true"})", "not a boolean"},
        {R"({"FileData":"x","PageSplitting":null})", "not a boolean"},
        {R"({"PageSplitting":true})", "not a string"},
        {R"({"FileData":5})", "not a string"},
        {R"([])", "not an object"},
    };
    for (const auto& c : cases)
    {
        FileDataDto body;
        EXPECT_EQ(thrownText([&] { body.fromJson(parseJson(c.json)); }), c.text) << c.json;
    }
}

TEST(RequestDtoTest, ImageOutputReadsDigitsAndNamesContentTypes)
{
    ImageOutput fromText(parseJson(R"({"FileType":"720896","Compression":"0"})"));
    ImageOutput fromNumbers(parseJson(R"({"FileType":720896,"Compression":0})"));
    EXPECT_EQ(fromText.toJsonString(), fromNumbers.toJsonString());
    EXPECT_EQ(fromText.toJsonString(), R"({"Compression":0,"FileType":720896})");

    EXPECT_EQ(thrownText([] { ImageOutput(parseJson(R"({"Compression":0})")); }), "not a number");
    EXPECT_EQ(thrownText([] { ImageOutput(parseJson(R"({"FileType":1})")); }), "not a number");
    EXPECT_EQ(thrownText([] { ImageOutput(parseJson(R"({"FileType":"tiff","Compression":0})")); }), "stoi");

    const std::pair<std::int32_t, std::string> types[] = {
        {0, "image/tiff"},
        {196608, "image/tiff"},
        {720896, "image/jpeg"},
        {1048576, "application/pdf"},
        {1245184, "image/png"},
        {393216, ""},
        {524288, ""},
        {1310720, ""},
        {-1, ""},
    };
    for (const auto& type : types)
    {
        EXPECT_EQ(ImageOutput(type.first, 0).getContentType(), type.second) << type.first;
    }
}

TEST(RequestDtoTest, FilterPropertiesAreSortedTextAndFirstWins)
{
    Filter filter(parseJson(R"({"Name":"transformation","Properties":[
        {"Name":"width","Value":"640"},
        {"Name":"height","Value":480},
        {"Name":"rotation","Value":true},
        {"Name":"box","Value":{"b":1,"a":[2]}},
        {"Name":"missing"},
        {"Name":"width","Value":"1"}]})"));
    EXPECT_EQ(filter.m_Name, "transformation");
    const std::map<std::string, std::string> expected = {
        {"box", R"({"a":[2],"b":1})"}, {"height", "480"}, {"missing", "null"}, {"rotation", "true"}, {"width", "640"}};
    EXPECT_EQ(filter.getProperties(), expected);
    EXPECT_EQ(filter.toJsonString(),
              R"({"Name":"transformation","Properties":[{"Name":"box","Value":"{\"a\":[2],\"b\":1}"},)"
              R"({"Name":"height","Value":"480"},{"Name":"missing","Value":"null"},)"
              R"({"Name":"rotation","Value":"true"},{"Name":"width","Value":"640"}]})");
}

TEST(RequestDtoTest, FilterWithoutPropertiesIsWrittenWithNull)
{
    for (const char* json : {R"({"Name":"f","Properties":null})", R"({"Name":"f"})", R"({"Name":"f","Properties":[]})"})
    {
        Filter filter(parseJson(json));
        EXPECT_TRUE(filter.getProperties().empty()) << json;
        EXPECT_EQ(filter.toJsonString(), R"({"Name":"f","Properties":null})") << json;
    }

    // Reading replaces what the filter held.
    Filter filter("f", {{"a", "1"}});
    filter.fromJson(parseJson(R"({"Name":"g"})"));
    EXPECT_TRUE(filter.getProperties().empty());

    struct Case
    {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"({"Properties":null})", "not a string"},
        {R"({"Name":"f","Properties":{}})", "not an array"},
        {R"({"Name":"f","Properties":"a=1"})", "not an array"},
        {R"({"Name":"f","Properties":[5]})", "not an object"},
        {R"({"Name":"f","Properties":[{"Value":"1"}]})", "not a string"},
        {R"({"Name":"f","Properties":[{"Name":1,"Value":"1"}]})", "not a string"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(thrownText([&] { Filter{parseJson(c.json)}; }), c.text) << c.json;
    }
}

TEST(RequestDtoTest, FilterSettingsReadAndWriteTheChain)
{
    FilterSettings settings(parseJson(R"({"ImageOutput":{"FileType":"1245184","Compression":"0"},
        "Filters":[{"Name":"transformation","Properties":[{"Name":"rotation","Value":90}]},
                   {"Name":"colortransformation","Properties":null}]})"));
    ASSERT_TRUE(settings.m_ImageOutput);
    EXPECT_EQ(settings.m_ImageOutput->m_FileType, 1245184);
    ASSERT_EQ(settings.m_Filters.size(), 2u);
    EXPECT_EQ(settings.m_Filters[0]->getProperties().at("rotation"), "90");
    EXPECT_EQ(settings.m_Filters[1]->m_Name, "colortransformation");
    EXPECT_EQ(
        settings.toJsonString(),
        R"({"Filters":[{"Name":"transformation","Properties":[{"Name":"rotation","Value":"90"}]},)"
        R"({"Name":"colortransformation","Properties":null}],"ImageOutput":{"Compression":0,"FileType":1245184}})");

    struct Case
    {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"({"Filters":[]})", "not a number"}, // a missing output reads as null
        {R"({"ImageOutput":{"FileType":0,"Compression":0}})", "not an array"},
        {R"({"ImageOutput":{"FileType":0,"Compression":0},"Filters":{}})", "not an array"},
        {R"({"ImageOutput":{"FileType":0,"Compression":0},"Filters":[{"Properties":null}]})", "not a string"},
        {R"({"ImageOutput":[],"Filters":[]})", "not an object"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(thrownText([&] { FilterSettings{parseJson(c.json)}; }), c.text) << c.json;
    }

    EXPECT_EQ(FilterSettings(std::make_shared<ImageOutput>(0, 0), {}).toJsonString(),
              R"({"Filters":[],"ImageOutput":{"Compression":0,"FileType":0}})");
}

TEST(RequestDtoTest, CloneSettingsNeedsBothTexts)
{
    CloneSettings settings(parseJson(R"({"Source":"","JobID":"abc_1"})"));
    EXPECT_EQ(settings.m_Source, "");
    EXPECT_EQ(settings.m_JobID, "abc_1");
    EXPECT_EQ(settings.toJsonString(), R"({"JobID":"abc_1","Source":""})");
    EXPECT_EQ(thrownText([] { CloneSettings{parseJson(R"({"Source":"I_1"})")}; }), "not a string");
    EXPECT_EQ(thrownText([] { CloneSettings{parseJson(R"({"JobID":"j"})")}; }), "not a string");
}

using FiltersConfigurationTest = VersionFixture;

TEST_F(FiltersConfigurationTest, SettingsComeBeforeTheEnvelope)
{
    auto settings = std::make_shared<FilterSettings>(
        std::make_shared<ImageOutput>(0, 0), std::vector<std::shared_ptr<Filter>>{std::make_shared<Filter>(
                                                 "despeckle", std::map<std::string, std::string>{{"Size", "3"}})});
    FiltersConfigurationResult result(settings);
    const std::string text =
        R"({"FilterSettings":{"Filters":[{"Name":"despeckle","Properties":[{"Name":"Size","Value":"3"}]}],)"
        R"("ImageOutput":{"Compression":0,"FileType":0}},"SessionID":"","Status":0,"StatusMessage":"Success",)"
        R"("Version":"9.8.7"})";
    EXPECT_EQ(result.toJsonString(), text);

    FiltersConfigurationResult read(nullptr);
    read.fromJson(parseJson(text));
    EXPECT_EQ(read.toJsonString(), text);
}
