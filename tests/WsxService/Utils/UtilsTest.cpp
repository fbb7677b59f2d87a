#include "InternalCommon/WsxException.h"
#include "tests/support/TempDir.h"
#include "WsxService/Utils/Utils.h"

#include <cpprest/asyncrt_utils.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

using wsxutils::getFileAsString;

TEST(GenerateIdTest, GivesDistinctVersion4Identifiers)
{
    std::set<std::string> seen;
    const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    for (int i = 0; i < 200; ++i)
    {
        const std::string id = wsxutils::GenerateId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(FileSliceTest, SlicesAreBase64OfTheRequestedBytes)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    writeFile(path, "0123456789");
    auto base64 = [](const std::string& text) {
        return utility::conversions::to_base64(std::vector<unsigned char>(text.begin(), text.end()));
    };
    struct Case
    {
        int offset;
        int length;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {0, 100, "0123456789"}, // longer than the file: the rest of the file
        {3, 4, "3456"},
        {9, 10000000, "9"}, // the largest accepted length
        {10, 5, ""},        // offset at the end
        {11, 5, ""},        // past the end
        {-1, 5, ""},        // negative offset
        {0, 0, ""},
        {2147483647, 2, ""}, // offset + length would overflow 32 bits
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(getFileAsString(path, c.offset, c.length, 1), base64(c.bytes))
            << "offset " << c.offset << " length " << c.length;
    }
}

TEST(FileSliceTest, BadArgumentsAndUnreadableFilesFail)
{
    TempDir dir;
    writeFile(dir.file("f"), "abc");
    struct Case
    {
        std::string path;
        int length;
        int encoding;
        int code;
    };
    const std::vector<Case> cases = {
        {dir.file("f"), 1, 0, -33},       {dir.file("f"), 10000001, 1, -1}, {dir.file("f"), -1, 1, -1},
        {dir.file("missing"), 1, 1, -15}, {dir.path(), 1, 1, -15}, // a folder
    };
    for (const auto& c : cases)
    {
        try
        {
            getFileAsString(c.path, 0, c.length, c.encoding);
            ADD_FAILURE() << "no error for " << c.path << " " << c.length << " " << c.encoding;
        }
        catch (const WsxException& e)
        {
            EXPECT_EQ(e.getErrorCode(), c.code) << c.path << " " << c.length << " " << c.encoding;
        }
    }
    try
    {
        getFileAsString(dir.file("f"), 0, 1, 0);
    }
    catch (const WsxException& e)
    {
        EXPECT_STREQ(e.what(), "");
    }
}
