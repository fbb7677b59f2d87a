#include "InternalCommon/WsxException.h"

#include <gtest/gtest.h>

TEST(WsxExceptionTest, EveryCodeHasItsFixedText)
{
    const std::vector<std::pair<int, std::string>> expected = {
        {-1, "Unknown error."},
        {-3, "A session is already open. Only one session can be open at a time."},
        {-4, "Invalid session"},
        {-5, "Invalid job."},
        {-6, "Tag not found."},
        {-7, "Driver not loaded."},
        {-8, "Tag type doesn't match specified tag."},
        {-9, "No tag choices available."},
        {-10, "This command cannot be executed while scanning is in progress."},
        {-11, "Invalid filename."},
        {-12, "Scanning canceled."},
        {-13, "The session timed out and has been closed."},
        {-14, "File type or compression type is invalid."},
        {-15, "Error reading file."},
        {-16, "A parameter is out of range."},
        {-17, "This command cannot be executed while another task is in progress."},
        {-19, "Image metadata cannot be saved. Check the metadata folder for write permissions."},
        {-20, "The specified token ID is invalid"},
        {-21, "Paper is jammed in the scanner."},
        {-22, "A double feed was detected."},
        {-23, "The device is out of paper."},
        {-26, "The user has denied Trelvix Skyfold access to the local system."},
        {-28, "The Skyfold Application is in an invalid state."},
        {-29, "This method is not allowed to use with Single page file type."},
        {-31, "Invalid argument passed into the method."},
        {-34, "Trelvix Skyforge requires authentication to work in multi-user environment."},
        {-35, "Invalid operation performed."},
        {-36, "Method is obsolete."},
        {-37, "Input string was not in a correct format."},
        {-38, "Specified tag value is not supported."},
        {-39, "Image file is bad, error in format."},
    };
    EXPECT_EQ(WsxException::errorMessages().size(), expected.size());
    for (const auto& [code, text] : expected)
    {
        WsxException error(static_cast<WsxException::WsxErrorCode>(code));
        EXPECT_EQ(error.getErrorCode(), code);
        EXPECT_EQ(std::string(error.what()), text) << "code " << code;
    }
}

TEST(WsxExceptionTest, MessageCombinesTextAndDetails)
{
    struct Case
    {
        int code;
        std::string details;
        std::string message;
    };
    const std::vector<Case> cases = {
        {-31, "loadscanneroption", "Invalid argument passed into the method. Details: loadscanneroption"},
        {-33, "", ""},                                     // a code without text
        {-9931, "Out of paper", " Details: Out of paper"}, // a platform code the table lacks
        {-4, "", "Invalid session"},
    };
    for (const auto& c : cases)
    {
        WsxException error(static_cast<WsxException::WsxErrorCode>(c.code), c.details);
        EXPECT_EQ(std::string(error.what()), c.message) << "code " << c.code;
        EXPECT_EQ(error.getDetails(), c.details);
    }
}

TEST(WsxExceptionTest, CopiesKeepCodeAndMessage)
{
    try
    {
        throw WsxException(WsxException::InvalidFileTypeOrCompression, "FileType = 1, Compression = 4");
    }
    catch (const std::exception& caught)
    {
        const auto* error = dynamic_cast<const WsxException*>(&caught);
        ASSERT_NE(error, nullptr);
        WsxException copy = *error;
        EXPECT_EQ(copy.getErrorCode(), -14);
        EXPECT_STREQ(copy.what(), "File type or compression type is invalid. Details: FileType = 1, Compression = 4");
    }
}
