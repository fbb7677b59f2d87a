#include "InternalCommon/WsxException.h"
#include "tests/support/TempDir.h"
#include "WsxService/Utils/MultipartFormDataFormatter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string readAll(std::istream& stream)
{
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

const std::string kFileHeaders = "Content-Disposition: form-data; name=\"file\"; filename=\"file\";\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n";

WsxException::WsxErrorCode errorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const WsxException& error)
    {
        return error.getErrorCode();
    }
    return static_cast<WsxException::WsxErrorCode>(0);
}
} // namespace

TEST(MultipartFormDataTest, ParametersInNameOrderThenTheFile)
{
    TempDir dir;
    std::string bytes("ab\0\r\n\xff", 6);
    writeFile(dir.file("page.tif"), bytes);

    MultipartFormDataFormatter formatter("B0und'ary()+_,-./:=? x");
    formatter.addParameters({{"filetype", "tif"}, {"filename", "file"}});
    formatter.addFile(dir.file("page.tif"));
    auto stream = formatter.getResultStream();
    EXPECT_EQ(readAll(*stream), "--B0und'ary()+_,-./:=? x\r\n"
                                "Content-Disposition: form-data; name=\"filename\"\r\n\r\nfile\r\n"
                                "--B0und'ary()+_,-./:=? x\r\n"
                                "Content-Disposition: form-data; name=\"filetype\"\r\n\r\ntif\r\n"
                                "--B0und'ary()+_,-./:=? x\r\n" +
                                    kFileHeaders + bytes + "\r\n--B0und'ary()+_,-./:=? x--\r\n");
}

TEST(MultipartFormDataTest, WithoutParametersAndWithAnEmptyFile)
{
    TempDir dir;
    writeFile(dir.file("abc"), "abc");
    writeFile(dir.file("empty"), "");

    MultipartFormDataFormatter plain("B");
    plain.addFile(dir.file("abc"));
    EXPECT_EQ(readAll(*plain.getResultStream()), "--B\r\n" + kFileHeaders + "abc\r\n--B--\r\n");

    MultipartFormDataFormatter empty("B");
    empty.addParameters({});
    empty.addFile(dir.file("empty"));
    EXPECT_EQ(readAll(*empty.getResultStream()), "--B\r\n" + kFileHeaders + "\r\n--B--\r\n");
}

TEST(MultipartFormDataTest, TheStreamOutlivesTheFormatter)
{
    TempDir dir;
    writeFile(dir.file("abc"), "abc");
    std::shared_ptr<std::iostream> stream;
    {
        auto formatter = std::make_unique<MultipartFormDataFormatter>("B");
        formatter->addFile(dir.file("abc"));
        stream = formatter->getResultStream();
    }
    EXPECT_EQ(readAll(*stream), "--B\r\n" + kFileHeaders + "abc\r\n--B--\r\n");
}

TEST(MultipartFormDataTest, FilesLargerThanOneCopyBlockArriveWhole)
{
    TempDir dir;
    std::string bytes(1048576 * 2 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 7);
    writeFile(dir.file("big"), bytes);

    MultipartFormDataFormatter formatter("b");
    formatter.addFile(dir.file("big"));
    EXPECT_EQ(readAll(*formatter.getResultStream()), "--b\r\n" + kFileHeaders + bytes + "\r\n--b--\r\n");
}

TEST(MultipartFormDataTest, BoundaryMustBeOneToSeventyBoundaryCharacters)
{
    for (const std::string& good : {std::string("a"), std::string(70, 'z'), std::string("a b"),
                                    std::string("----WebKitFormBoundary7MA4YWxkTrZu0gW")})
        EXPECT_NO_THROW(MultipartFormDataFormatter{good}) << good;

    for (const std::string& bad :
         {std::string(), std::string(71, 'z'), std::string("ends "), std::string(" "), std::string("semi;colon"),
          std::string("quo\"te"), std::string("cr\rlf\n"), std::string("nul\0x", 5), std::string("\xc3\xa9")})
        EXPECT_EQ(errorOf([&] { MultipartFormDataFormatter{bad}; }), WsxException::InvalidArgument) << bad;
}

TEST(MultipartFormDataTest, UnreadableFilesFailWithoutAPartOrAHang)
{
    TempDir dir;
    MultipartFormDataFormatter formatter("B");
    formatter.addParameters({{"filename", "file"}});
    const std::string parameterPart = "--B\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nfile\r\n";

    EXPECT_EQ(errorOf([&] { formatter.addFile(dir.file("missing")); }), WsxException::ErrorReadingFile);
    // A folder opens but cannot be read.
    EXPECT_EQ(errorOf([&] { formatter.addFile(dir.path()); }), WsxException::ErrorReadingFile);
    if (geteuid() != 0)
    {
        writeFile(dir.file("locked"), "secret");
        chmod(dir.file("locked").c_str(), 0);
        EXPECT_EQ(errorOf([&] { formatter.addFile(dir.file("locked")); }), WsxException::ErrorReadingFile);
    }
    EXPECT_EQ(readAll(*formatter.getResultStream()), parameterPart + "\r\n--B--\r\n");
}
