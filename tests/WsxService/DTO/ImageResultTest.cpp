#include "WsxService/DTO/ImageIDResult.h"
#include "tests/WsxService/DTO/DtoTestSupport.h"

using namespace wsxcommunication;
using wsximaging::ColorFormat;
using wsximaging::ImageInfo;

namespace
{
const std::string kDefaultImageInfo =
    R"({"ColorFormat":{"BitsPerSample":0,"Photometric":0,"SamplesPerPixel":0},"Compression":0,"FileType":0,)"
    R"("Height":0,"Width":0,"XResolution":0,"YResolution":0})";
const std::string kDefaultMetaData =
    R"({"Barcodes":[],"BlankPage":false,"EndorserStrings":[],"HardwareJobSeparator":false,"PageSide":0,)"
    R"("SheetNumber":-1,"StreamID":-1})";

std::shared_ptr<ImageInfo> rgbPage()
{
    return std::make_shared<ImageInfo>(196608, 5, 2480, 3508, 300, 301, std::make_shared<ColorFormat>(4, 8, 3));
}
} // namespace

using ImageResultTest = VersionFixture;

TEST_F(ImageResultTest, DefaultReplyWritesEveryNestedObject)
{
    EXPECT_EQ(ImageIDResult().toJsonString(),
              R"({"FilterResults":[],"ImageID":"","ImageInfo":)" + kDefaultImageInfo +
                  R"(,"ImageNumber":0,"ImageSize":0,"MetaData":)" + kDefaultMetaData +
                  R"(,"SessionID":"","Status":0,"StatusMessage":"Success","Version":"9.8.7"})");
}

TEST_F(ImageResultTest, DescribesTheImageAsItIsWhenWritten)
{
    auto info = rgbPage();
    ImageIDResult result;
    result.m_ImageID = "I_7";
    result.m_ImageNumber = 2;
    result.m_ImageSize = 12345;
    result.setImageInfo(info);
    result.m_MetaData->m_SheetNumber = 2;
    result.m_MetaData->m_PageSide = 1;
    EXPECT_EQ(result.m_ImageInfo->toJsonString(),
              R"({"ColorFormat":{"BitsPerSample":8,"Photometric":4,"SamplesPerPixel":3},"Compression":5,)"
              R"("FileType":196608,"Height":3508,"Width":2480,"XResolution":300,"YResolution":301})");

    // The description is shared with the image: a later change shows.
    info->fileType = 1245184;
    info->setColorFormat(std::make_shared<ColorFormat>(0, 1, 1));
    const auto json = result.toJson();
    EXPECT_EQ(json.at("ImageInfo").at("FileType").as_integer(), 1245184);
    EXPECT_EQ(json.at("ImageInfo").at("ColorFormat").serialize(),
              R"({"BitsPerSample":1,"Photometric":0,"SamplesPerPixel":1})");
    EXPECT_EQ(json.at("ImageNumber").as_integer(), 2);
    EXPECT_EQ(json.at("MetaData").at("SheetNumber").as_integer(), 2);
    EXPECT_EQ(json.at("MetaData").at("PageSide").as_integer(), 1);

    EXPECT_THROW(result.setImageInfo(nullptr), std::invalid_argument);
    EXPECT_THROW(result.setMetaData(nullptr), std::invalid_argument);
    EXPECT_THROW(result.setFilterResults(nullptr), std::invalid_argument);
}

TEST_F(ImageResultTest, ReadsBackAndComparesWithoutTheEnvelope)
{
    ImageIDResult written;
    written.m_ImageID = "I_1";
    written.m_ImageSize = 99;
    written.setImageInfo(rgbPage());
    auto results = std::make_shared<FilterResults>();
    results->m_Results["barcode"]["barcodes"] = R"([{"Type":1}])";
    written.setFilterResults(results);

    ImageIDResult read;
    read.fromJson(written.toJson());
    EXPECT_EQ(read.toJsonString(), written.toJsonString());
    EXPECT_TRUE(read == written);

    read.m_SessionID = "other";
    read.m_Status = -1;
    EXPECT_TRUE(read == written);

    // Each member and nested object takes part.
    auto differ = [&](const std::function<void(ImageIDResult&)>& change) {
        ImageIDResult copy;
        copy.fromJson(written.toJson());
        change(copy);
        return !(copy == written);
    };
    EXPECT_TRUE(differ([](ImageIDResult& r) { r.m_ImageID = "I_2"; }));
    EXPECT_TRUE(differ([](ImageIDResult& r) { r.m_ImageNumber = 1; }));
    EXPECT_TRUE(differ([](ImageIDResult& r) { r.m_ImageSize = 98; }));
    EXPECT_TRUE(differ([](ImageIDResult& r) { r.m_ImageInfo->m_ImageInfo->colorFormat->bitsPerComponent = 1; }));
    EXPECT_TRUE(differ([](ImageIDResult& r) { r.m_MetaData->m_StreamID = 0; }));
    EXPECT_TRUE(differ([](ImageIDResult& r) { r.m_FilterResults->m_Results.clear(); }));
}

TEST_F(ImageResultTest, ColorFormatReadsItsThreeValues)
{
    ColorFormatDto format(parseJson(R"({"Photometric":4,"BitsPerSample":8,"SamplesPerPixel":3})"));
    EXPECT_TRUE(*format.m_ColorFormat == ColorFormat(4, 8, 3));
    EXPECT_EQ(format.toJsonString(), R"({"BitsPerSample":8,"Photometric":4,"SamplesPerPixel":3})");
    EXPECT_EQ(thrownText([] { ColorFormatDto{parseJson(R"({"Photometric":4,"BitsPerSample":8})")}; }), "not a number");

    // Reading an image description writes into the held object.
    auto info = std::make_shared<ImageInfo>();
    ImageInfoDto dto(info);
    dto.fromJson(
        parseJson(R"({"Compression":"1","FileType":720896,"Width":10,"Height":20,"XResolution":72,)"
                  R"("YResolution":96,"ColorFormat":{"Photometric":0,"BitsPerSample":8,"SamplesPerPixel":1}})"));
    EXPECT_TRUE(*info == ImageInfo(720896, 1, 10, 20, 72, 96, std::make_shared<ColorFormat>(0, 8, 1)));
    EXPECT_THROW(ImageInfoDto{std::shared_ptr<ImageInfo>()}, std::invalid_argument);
}

TEST_F(ImageResultTest, PageDataEntriesAndEquality)
{
    const std::string json =
        R"({"Barcodes":[{"Type":"3","Text":"ABC","PosX":1,"PosY":2,"Width":30,"Height":40,"Orientation":90}],)"
        R"("EndorserStrings":[{"ID":1,"LastEndorserString":"E-001"}],"BlankPage":true,)"
        R"("HardwareJobSeparator":false,"PageSide":1,"SheetNumber":4,"StreamID":0})";
    MetaData read;
    read.fromJson(parseJson(json));
    EXPECT_EQ(read.toJsonString(),
              R"({"Barcodes":[{"Height":40,"Orientation":90,"PosX":1,"PosY":2,"Text":"ABC","Type":3,"Width":30}],)"
              R"("BlankPage":true,"EndorserStrings":[{"ID":1,"LastEndorserString":"E-001"}],)"
              R"("HardwareJobSeparator":false,"PageSide":1,"SheetNumber":4,"StreamID":0})");

    MetaData same;
    same.fromJson(parseJson(json));
    EXPECT_TRUE(same == read);
    same.m_EndorserStrings[0]->m_LastEndorserString = "E-002";
    EXPECT_FALSE(same == read);
    same.fromJson(parseJson(json));
    same.m_Barcodes[0]->m_Orientation = 0;
    EXPECT_FALSE(same == read);
    same.fromJson(parseJson(json));
    same.m_Barcodes.clear();
    EXPECT_FALSE(same == read);
    EXPECT_FALSE(MetaData() == read);

    MetaData failing;
    EXPECT_EQ(thrownText([&] { failing.fromJson(parseJson(R"({"Barcodes":[{"Type":1}]})")); }), "not a string");
    EXPECT_EQ(thrownText([&] { failing.fromJson(parseJson(R"({"Barcodes":[],"EndorserStrings":[],"BlankPage":1})")); }),
              "not a boolean");
}

TEST_F(ImageResultTest, FilterResultsAreAnArraySortedByName)
{
    FilterResults results;
    EXPECT_EQ(results.toJsonString(), "[]");
    results.m_Results["transformation"]; // reported nothing: an empty list
    results.m_Results["barcode"]["barcodes"] = R"([{"Text":"42"}])";
    results.m_Results["autocrop"]["Margins"] = "1,2,3,4";
    results.m_Results["autocrop"]["Extra"] = "x";
    EXPECT_EQ(results.toJsonString(),
              R"([{"Name":"autocrop","Results":[{"Name":"Extra","Value":"x"},{"Name":"Margins","Value":"1,2,3,4"}]},)"
              R"({"Name":"barcode","Results":[{"Name":"barcodes","Value":"[{\"Text\":\"42\"}]"}]},)"
              R"({"Name":"transformation","Results":[]}])");

    FilterResults read;
    read.fromJson(results.toJson());
    EXPECT_TRUE(read == results);

    // The first of equal names stays, for filters and for results.
    read.fromJson(parseJson(R"([{"Name":"f","Results":[{"Name":"r","Value":"1"},{"Name":"r","Value":"2"}]},)"
                            R"({"Name":"f","Results":[{"Name":"s","Value":"3"}]}])"));
    EXPECT_EQ(read.m_Results, (std::map<std::string, std::map<std::string, std::string>>{{"f", {{"r", "1"}}}}));

    struct Case
    {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"([{"Name":"f","Results":[{"Name":"r","Value":5}]}])", "not a string"},
        {R"([{"Name":"f"}])", "not an array"},
        {R"([{"Results":[]}])", "not a string"},
        {R"({"Name":"f","Results":[]})", "not an array"},
        {R"([7])", "not an object"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(thrownText([&] { FilterResults().fromJson(parseJson(c.json)); }), c.text) << c.json;
    }
}
