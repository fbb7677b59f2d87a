// The import body read as a stream: the JSON reader and the data URL decoder
// must give what reading the whole body as JSON and decoding its base64 at
// once gives, whatever the pieces the body arrives in.
#include "WsxService/DTO/FileDataDto.h"
#include "WsxService/ImportBodyReader.h"
#include "WsxService/Tasks/DataUrlDecoder.h"
#include "WsxService/Tasks/ImportTask.h"
#include "tests/support/TempDir.h"

#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

using wsxcommunication::ImportBodyReader;

namespace
{
struct Outcome
{
    std::string fileData;
    bool pageSplitting = false;
    std::string error;
};

// The whole body parsed as JSON, as the request objects read it.
Outcome readWhole(const std::string& body)
{
    Outcome outcome;
    try
    {
        wsxcommunication::FileDataDto dto;
        dto.fromJson(web::json::value::parse(body));
        outcome.fileData = dto.m_FileData;
        outcome.pageSplitting = dto.m_PageSplitting;
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    return outcome;
}

// The body streamed in pieces of `piece` bytes.
Outcome readStreamed(const std::string& body, std::size_t piece)
{
    Outcome outcome;
    std::size_t at = 0;
    const ImportBodyReader::Source source = [&](char* buffer, std::size_t capacity) {
        const std::size_t size = std::min({piece, capacity, body.size() - at});
        std::copy_n(body.data() + at, size, buffer);
        at += size;
        return size;
    };
    try
    {
        outcome.pageSplitting = ImportBodyReader::read(
            source, [&](const char* text, std::size_t size) { outcome.fileData.append(text, size); });
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
        outcome.fileData.clear();
    }
    return outcome;
}

// The body read where it lies, held whole.
Outcome readInPlace(const std::string& body)
{
    Outcome outcome;
    try
    {
        outcome.pageSplitting = ImportBodyReader::read(
            std::string_view(body), [&](const char* text, std::size_t size) { outcome.fileData.append(text, size); });
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
        outcome.fileData.clear();
    }
    return outcome;
}

// Bytes decoded in pieces of `piece` characters into a file.
std::string decodeStreamed(const std::string& dataUrl, std::size_t piece, std::string* header = nullptr)
{
    TempDir folder;
    DataUrlDecoder decoder(folder.file("out"));
    for (std::size_t at = 0; at < dataUrl.size(); at += piece)
        decoder.append(dataUrl.data() + at, std::min(piece, dataUrl.size() - at));
    decoder.finish();
    if (header)
        *header = decoder.header();
    return readFile(folder.file("out"));
}

std::string thrownBy(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}
} // namespace

TEST(ImportStreamTest, BodyReaderAgreesWithTheJsonLibrary)
{
    std::vector<std::string> bodies = {
        R"({"FileData":"data:image/png;base64,QUJD","PageSplitting":true})",
        R"({"PageSplitting":false,"FileData":"data:x;base64,QQ=="})",
        " \r\n\t{ \"FileData\" : \"a\\/b\\\"c\\\\d\\n\\u00e9\\ud83d\\ude00\" } \n",
        R"({"Other":{"FileData":5,"x":[1,-2.5e3,true,null,{"y":[]}]},"FileData":"z"})",
        R"({"FileData":"first","FileData":"second","PageSplitting":true,"PageSplitting":false})",
        R"({"FileData":1,"FileData":"second"})",
        R"({"FileData":"x","PageSplitting":"true"})",
        R"({"FileData":"x","PageSplitting":null})",
        R"({"FileData":5})",
        R"({"PageSplitting":true})",
        "[]",
        "5",
        "\"s\"",
        "null",
        "{}",
        "",
        "{",
        "{\"FileData\":\"x\"} x",
        "{\"FileData\":\"x\",}",
        "{'a':1}",
        "{\"a\":tru}",
        "{\"a\":[1,2}",
        "{\"a\" 1}",
        "{\"a\":1 \"b\":2}",
        "{\"a\":\"\\x\"}",
        "{\"FileData\":\"ab\ncd\"}",
        "{\"FileData\":\"abc",
        "{\n\"FileData\":\n \"x\",\n \"y\": nul}",
    };
    // Characters that end a run of plain ones, at every place of an eight-byte
    // word and of a 32-byte block and beyond, in long runs of letters; a
    // control character and a byte above 0x7F among them.
    for (const std::string special : {"\\\"", "\\\\", "\\u0041", "\"", "\n", "\x1f", "\xc3\xa9"})
        for (std::size_t at = 0; at < 70; ++at)
            bodies.push_back("{\"FileData\":\"" + std::string(at, 'A') + special + std::string(17, 'B') + "\"}");
    for (const auto& body : bodies)
    {
        const Outcome whole = readWhole(body);
        const Outcome inPlace = readInPlace(body);
        EXPECT_EQ(inPlace.error, whole.error) << body << " in place";
        EXPECT_EQ(inPlace.fileData, whole.fileData) << body << " in place";
        if (whole.error.empty())
        {
            EXPECT_EQ(inPlace.pageSplitting, whole.pageSplitting) << body << " in place";
        }
        for (std::size_t piece : {std::size_t(1), std::size_t(3), body.size() + 1})
        {
            const Outcome streamed = readStreamed(body, piece);
            EXPECT_EQ(streamed.error, whole.error) << body << " in pieces of " << piece;
            EXPECT_EQ(streamed.fileData, whole.fileData) << body;
            if (whole.error.empty())
            {
                EXPECT_EQ(streamed.pageSplitting, whole.pageSplitting) << body;
            }
        }
    }
}

TEST(ImportStreamTest, DecoderAgreesWithTheBase64Conversion)
{
    std::mt19937 random(7);
    std::vector<unsigned char> bytes(100000);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(random());
    const std::string longText = utility::conversions::to_base64(bytes);
    // Decoded bytes are written in blocks; this one fills several.
    bytes.resize(700001);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(random());
    const std::string longerText = utility::conversions::to_base64(bytes);

    const std::string valid[] = {"", "QQ==", "QUI=", "QUJD", "QUJDRA==", "////", longText, longerText};
    for (const auto& text : valid)
    {
        const auto expected = utility::conversions::from_base64(text);
        for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(70001)})
        {
            EXPECT_EQ(decodeStreamed("data:a/b;base64," + text, piece), std::string(expected.begin(), expected.end()))
                << text.substr(0, 20) << " in pieces of " << piece;
        }
    }

    // Texts whose length is a multiple of four fail with the conversion's own text.
    // Whole pieces take the fast road of four characters at a time up to the
    // fault, far into a long text as well.
    std::string badInTheMiddle = longText;
    badInTheMiddle[longText.size() / 2 + 1] = '@';
    const std::string invalid[] = {
        "@@@@",  "QQ=A",     "Q===",     "=QQQ",           "QQ==QUJD",     "QUJDQQ=A",
        "QU\nJ", "QUJD====", "QUI=QUI=", "QUJD\xc3\xa9Q=", badInTheMiddle, "QQ==" + longText};
    for (const auto& text : invalid)
    {
        const std::string expected = thrownBy([&] { utility::conversions::from_base64(text); });
        ASSERT_FALSE(expected.empty()) << text.substr(0, 20);
        for (std::size_t piece : {std::size_t(3), std::size_t(200000)})
        {
            EXPECT_EQ(thrownBy([&] { decodeStreamed("data:a/b;base64," + text, piece); }), expected)
                << text.substr(0, 20) << " in pieces of " << piece;
        }
    }
    for (const auto& text : {"QUJ", "QQ=", "Q"})
    {
        EXPECT_EQ(thrownBy([&] { decodeStreamed(std::string("data:,base64,") + text, 1); }),
                  "length of base64 string is not an even multiple of 4")
            << text;
    }
}

TEST(ImportStreamTest, DecoderAgreesWithTheBase64ConversionForEveryByteAtEachPlaceOfAWord)
{
    // Texts decoded 32 characters at a time: every byte value at each place
    // of a four-byte word and at the last place of a block, and the whole
    // alphabet turned through every place of the blocks. What is in the
    // alphabet must be decoded as the conversion does, and whatever is not
    // refused with its text.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string head = "data:a/b;base64,";
    TempDir folder;
    const std::string output = folder.file("out");
    auto check = [&](const std::string& text) {
        std::string expected;
        const std::string error = thrownBy([&] {
            const auto decoded = utility::conversions::from_base64(text);
            expected.assign(decoded.begin(), decoded.end());
        });
        std::string decoded;
        const std::string decodingError = thrownBy([&] {
            DataUrlDecoder decoder(output);
            decoder.append(head.data(), head.size());
            decoder.append(text.data(), text.size());
            decoder.finish();
            decoded = readFile(output);
        });
        EXPECT_EQ(decodingError, error);
        EXPECT_EQ(decoded, expected);
        return decodingError == error && decoded == expected;
    };
    const std::string base = alphabet + alphabet.substr(5, 32);
    ASSERT_EQ(base.size() % 32, 0u);
    for (int value = 0; value < 256; ++value)
        for (std::size_t at : {32, 33, 34, 35, 63})
        {
            std::string text = base;
            text[at] = static_cast<char>(value);
            ASSERT_TRUE(check(text)) << "byte " << value << " at " << at;
        }
    for (std::size_t turn = 0; turn < alphabet.size(); ++turn)
    {
        const std::string turned = alphabet.substr(turn) + alphabet.substr(0, turn);
        ASSERT_TRUE(check(turned + turned.substr(0, 32))) << "turned by " << turn;
    }
}

TEST(ImportStreamTest, HeaderNamesTheMediaTypeAndWithoutMarkerAllIsBase64)
{
    std::string header;
    EXPECT_EQ(decodeStreamed("data:image/png;base64,QUJD", 2, &header), "ABC");
    EXPECT_EQ(ImportTask::getContentType(header), "image/png");
    // No marker: the whole text is base64, and there is no header.
    EXPECT_EQ(decodeStreamed("QUJD", 1, &header), "ABC");
    EXPECT_EQ(header, "");
    // A marker far from the start is not looked for: the text is decoded from its start.
    const std::string farMarker = std::string(DataUrlDecoder::kMaxHeader, 'Q') + "base64,QUJD";
    EXPECT_EQ(thrownBy([&] { decodeStreamed(farMarker, 100); }), "invalid character found in base64 string");
    const std::string longPlain(DataUrlDecoder::kMaxHeader + 8, 'Q');
    EXPECT_EQ(decodeStreamed(longPlain, 1000, &header).size(), longPlain.size() / 4 * 3);
    EXPECT_TRUE(header.empty()) << header.size() << " characters";
}

TEST(ImportStreamTest, ImportedFileIsServedWithTheMediaTypeOfItsHeadOnly)
{
    struct Case
    {
        std::string dataUrl;
        const char* servedAs;
    };
    const Case cases[] = {
        {"data:image/png;base64,QUJD", "image/png"},
        {"image/png;base64,QUJD", "image/png"}, // a head without "data:" names its type up to the ";"
        {"data:;base64,QUJD", "application/octet-stream"},
        {"data:text/html x;base64,QUJD", "application/octet-stream"},
        {"data:image/png\r\nX-Injected: 1;base64,QUJD", "application/octet-stream"},
        // Plain base64 without a head: its characters are no media type,
        // also where they look like one.
        {"QUJD/A==", "application/octet-stream"},
        {"ab/c", "application/octet-stream"},
        {std::string(DataUrlDecoder::kMaxHeader, 'a') + "b/cd", "application/octet-stream"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dataUrl.substr(0, 40));
        TempDir folder;
        ImportTask task(folder.path(), "job_0", std::make_shared<ImageIdSource>(),
                        ImportTask::textSource(c.dataUrl, false));
        task.start([](const wsxscanning::JobImagePtr&) {});
        EXPECT_EQ(ImportTask::safeContentType(task.getImportedFileContentType()), c.servedAs);
    }
}
