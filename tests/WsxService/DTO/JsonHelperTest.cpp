#include "WsxService/DTO/JsonHelper.h"
#include "tests/WsxService/DTO/DtoTestSupport.h"

#include <limits>
#include <stdexcept>

using namespace wsxcommunication;

TEST(AsIntegerTest, AcceptsNumbersAndLeadingDecimalText)
{
    struct Case
    {
        const char* json;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"7", 7},
        {"\"7\"", 7},
        {"\"   7\"", 7},
        {"\"7 apples\"", 7},
        {"\"12abc\"", 12},
        {"\"-3\"", -3},
        {"\"+5\"", 5},
        {"\"0x1F\"", 0}, // base 10: the conversion stops at the x
        {"2.9", 2},
        {"-2.9", -2},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"\"-2147483648\"", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases)
    {
        web::json::value value = parseJson(c.json);
        EXPECT_EQ(asInteger(value), c.expected) << c.json;
    }
}

TEST(AsIntegerTest, RejectsTextWithoutNumberAndOtherTypes)
{
    struct Case
    {
        web::json::value value;
        std::string text;
    };
    const Case cases[] = {
        {parseJson("\"abc\""), "stoi"},
        {parseJson("\"\""), "stoi"},
        {parseJson("\"99999999999\""), "stoi"},
        {parseJson("true"), "not a number"},
        {web::json::value::null(), "not a number"},
        {parseJson("[1]"), "not a number"},
        {parseJson("{\"a\":1}"), "not a number"},
    };
    for (auto c : cases)
    {
        EXPECT_EQ(thrownText([&] { asInteger(c.value); }), c.text) << c.value.serialize();
    }

    // A missing key reads as null.
    web::json::value object = web::json::value::object();
    EXPECT_EQ(thrownText([&] { asInteger(object["Missing"]); }), "not a number");
}

TEST(AsIntegerTest, NumbersOutsideThe32BitRangeFailInsteadOfWrapping)
{
    for (const char* json : {"2147483648", "-2147483649", "3000000000", "1e20", "-1e300", "18446744073709551615"})
    {
        web::json::value value = parseJson(json);
        EXPECT_THROW(asInteger(value), std::out_of_range) << json;
    }
}

TEST(AsInteger64Test, TakesNumbersOnly)
{
    web::json::value big = parseJson("5000000000");
    EXPECT_EQ(asInteger64(big), 5000000000LL);
    web::json::value fraction = parseJson("12.75");
    EXPECT_EQ(asInteger64(fraction), 12);
    web::json::value text = parseJson("\"12\"");
    EXPECT_EQ(thrownText([&] { asInteger64(text); }), "not a number");
    web::json::value huge = parseJson("1e30");
    EXPECT_THROW(asInteger64(huge), std::out_of_range);
    web::json::value unsignedHuge = parseJson("18446744073709551615");
    EXPECT_THROW(asInteger64(unsignedHuge), std::out_of_range);
}

TEST(JsonListTest, ArraysAndMapsConvertInOrder)
{
    EXPECT_EQ(array2JsonArray<std::string>({}).serialize(), "[]");
    EXPECT_EQ(array2JsonArray<std::string>({"b", "a"}).serialize(), "[\"b\",\"a\"]");
    EXPECT_EQ(array2JsonArray<std::int32_t>({3, -1}).serialize(), "[3,-1]");

    const std::map<std::string, std::string> map = {{"z", "1"}, {"B", "2"}, {"a", "3"}};
    const auto json =
        map2JsonArray<std::string, std::string>(map, [](const std::pair<const std::string, std::string>& entry) {
            return web::json::value::string(entry.first + "=" + entry.second);
        });
    EXPECT_EQ(json.serialize(), "[\"B=2\",\"a=3\",\"z=1\"]");

    const auto numbers = jsonArray2Array<std::int32_t>(parseJson("[5,\"6\",7]").as_array(),
                                                       [](web::json::value& item) { return asInteger(item); });
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{5, 6, 7}));
}

TEST(JsonListTest, MapFromArrayKeepsTheFirstOfEqualKeys)
{
    const auto map = jsonArray2Map<std::string, std::string>(
        parseJson(R"([{"k":"x","v":"first"},{"k":"y","v":"other"},{"k":"x","v":"second"}])").as_array(),
        [](web::json::value& item) { return std::make_pair(item["k"].as_string(), item["v"].as_string()); });
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"x", "first"}, {"y", "other"}}));
}
