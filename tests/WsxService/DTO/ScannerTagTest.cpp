#include "WsxService/Scan/ScannerInfo.h"
#include "WsxService/Scan/Tag.h"

#include <gtest/gtest.h>

using namespace wsxscanning;

TEST(ScannerTagTest, ValuesAndTagsAsText)
{
    struct Case
    {
        TagValue value;
        std::int32_t number;
        std::string valueText;
        std::string tagText;
    };
    const Case cases[] = {
        {TagValue(), 1294, "0", "1294=0"},
        {TagValue(300, 1, ""), 282, "300/1", "282=300/1"},
        {TagValue(7, 2, "A4"), 1294, "A4", "1294=A4"}, // a text wins over the numbers
        {TagValue(std::string("Letter")), 1294, "Letter", "1294=Letter"},
        {TagValue(-3), 1282, "-3", "1282=-3"},
        {TagValue(-3, 0, ""), 1282, "-3", "1282=-3"},
        {TagValue(-1, -4, ""), 1, "-1/-4", "1=-1/-4"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.value.toString(), c.valueText);
        Tag tag(c.number, TagType::Integer);
        tag.setTagValue(std::make_shared<TagValue>(c.value));
        EXPECT_EQ(tag.toString(), c.tagText);
    }
}

TEST(ScannerTagTest, ValueConstructorsAndEquality)
{
    const TagValue text("A4");
    EXPECT_EQ(text.m_Value, 0);
    EXPECT_EQ(text.m_Denominator, 0);
    const TagValue integer(42);
    EXPECT_EQ(integer.m_Text, "");
    EXPECT_EQ(integer.m_Denominator, 0);

    EXPECT_TRUE(TagValue(300, 1, "x") == TagValue(300, 1, "x"));
    EXPECT_FALSE(TagValue(300, 1, "") == TagValue(300, 2, ""));
    EXPECT_FALSE(TagValue(300, 1, "") == TagValue(301, 1, ""));
    EXPECT_FALSE(TagValue(300, 1, "a") == TagValue(300, 1, "b"));
}

TEST(ScannerTagTest, NewTagHoldsDefaultValueAndEmptyChoicesOfKindTwo)
{
    Tag tag(5940, TagType::Integer);
    ASSERT_TRUE(tag.m_TagValue);
    EXPECT_TRUE(*tag.m_TagValue == TagValue());
    ASSERT_TRUE(tag.m_TagChoices);
    EXPECT_EQ(tag.m_TagChoices->m_ChoiceKind, 2);
    EXPECT_TRUE(tag.m_TagChoices->m_IntegerList.empty());
    EXPECT_TRUE(tag.m_TagChoices->m_StringList.empty());
    EXPECT_TRUE(tag.m_TagChoices->m_DenominatorList.empty());

    // A reader may keep the value after the tag is replaced or gone.
    auto kept = tag.m_TagValue;
    tag.setTagValue(std::make_shared<TagValue>(3));
    EXPECT_EQ(kept->toString(), "0");
    EXPECT_EQ(tag.toString(), "5940=3");

    const TagChoices rationals({75, 150}, {1, 1});
    EXPECT_EQ(rationals.m_ChoiceKind, 2);
    EXPECT_EQ(rationals.m_DenominatorList, (std::vector<std::int32_t>{1, 1}));
    const TagChoices texts(std::vector<std::string>{"A4", "Letter"});
    EXPECT_EQ(texts.m_ChoiceKind, 2);
    EXPECT_TRUE(texts.m_IntegerList.empty());
}

TEST(ScannerTagTest, ScannerInfoIsNeverInProductionMode)
{
    const ScannerInfo info("Scanner A", true);
    EXPECT_EQ(info.m_Name, "Scanner A");
    EXPECT_TRUE(info.m_Connected);
    EXPECT_FALSE(info.m_ProductionMode);
}
