/*
 * Tests for the process-wide tracer: it writes records to a log folder or one named file, falls
 * back to the console, filters by severity and formats platform errors and swallowed exceptions.
 * Each scenario reports its result only through its exit status, and each distinct nonzero status
 * marks which check failed. The parent process then checks the files the child left in the shared
 * temporary folder. Rejecting a bad folder runs in the test process itself, because it only
 * throws.
 */
#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace
{
// Collects the paths of entries in `folder` whose names start with "WsxLog_"; `rfind` from
// position 0 is a prefix test, and the order follows the directory iteration.
std::vector<std::string> logFiles(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("WsxLog_", 0) == 0)
            files.push_back(entry.path().string());
    return files;
}
} // namespace

// The tracer is a process-wide singleton, so each scenario runs in a child
// process of its own (a death test that ends with exit status 0).
TEST(TracerTest, WritesRecordsAtOrAboveTheMinimumInTheLineFormat)
{
    TempDir dir;
    auto scenario1 = [&]() {
        Tracer& tracer = Tracer::getInstance();
        tracer.addLogOutputDirectory(dir.path(), 5242880);
        tracer.addLogOutputDirectory(dir.path(), 5242880); // same folder: no second output
        tracer.setEnabled(true);
        tracer.setMinimumSeverityLevel(Tracer::info);
        tracer.traceEvent(Tracer::info, "first line");
        tracer.traceEvent(Tracer::debug, "filtered line");
        // Constructing the exception is enough to log it: the expected text holds two error
        // records after the info line.
        WsxException error(WsxException::InvalidSession);
        const auto files = logFiles(dir.path());
        // Status 2 means the folder holds other than one log file, for instance a second output
        // from the repeated folder.
        if (files.size() != 1)
            std::exit(2);
        const std::string text = readFile(files[0]);
        // `regex_match` must cover the whole text, so the filtered debug record must be absent;
        // the stamp has six fractional digits.
        const std::regex expected("\\[info\\]\\t\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6}\\]: first line\\n"
                                  "\\[error\\]\\t\\[[^\\]]+\\]: Error occured\\. Error code: -4\\n"
                                  "\\[error\\]\\t\\[[^\\]]+\\]: Error message: Invalid session \\n");
        std::exit(std::regex_match(text, expected) ? 0 : 3);
    };
    EXPECT_EXIT(scenario1(), testing::ExitedWithCode(0), "");
    // The child's file is still on disk, so the parent can check the name it was given.
    const auto files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    // The name is as long as a sample name of the same pattern, plus one counter character and
    // four for ".log".
    EXPECT_EQ(boost::filesystem::path(files[0]).filename().string().size(),
              std::string("WsxLog_261213_073841").size() + 1 + 4); // counter digit(s) + ".log"
}

// One named file: every record is on disk as soon as it is written, the file
// is never rotated however much is written, and with it set up nothing falls
// back to the console.
TEST(TracerTest, OneFileOutputIsFlushedPerRecordAndNeverRotated)
{
    TempDir dir;
    const std::string path = dir.file("agent.log");
    auto scenario = [&]() {
        Tracer& tracer = Tracer::getInstance();
        tracer.addLogOutputFile(path);
        tracer.setEnabled(true);
        // Capturing stdout shows whether anything falls back to the console while a file output is
        // set.
        testing::internal::CaptureStdout();
        tracer.traceEvent(Tracer::warning, "first record");
        const std::regex first("\\[warning\\]\\t\\[[^\\]]+\\]: first record\\n");
        if (!std::regex_match(readFile(path), first))
            std::exit(2);
        const std::string longText(1000, 'x');
        for (int i = 0; i < 200; ++i)
            tracer.traceEvent(Tracer::info, longText);
        if (!testing::internal::GetCapturedStdout().empty())
            std::exit(3);
        const std::string text = readFile(path);
        // The 200 records of 1000 characters plus a newline make the file longer than 200000
        // bytes. Its last 1001 bytes must be the final record, so nothing was held back.
        std::exit(text.size() > 200 * 1000 && text.compare(text.size() - 1001, 1001, longText + "\n") == 0 ? 0 : 4);
    };
    EXPECT_EXIT(scenario(), testing::ExitedWithCode(0), "");
    std::size_t files = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(dir.path()))
        files += entry.path().filename() == "agent.log" ? 1 : 100;
    EXPECT_EQ(files, 1u);
}

TEST(TracerTest, EnabledWithoutOutputFallsBackToTheConsole)
{
    auto scenario2 = [&]() {
        Tracer& tracer = Tracer::getInstance();
        // No output is added, so records go to stdout.
        tracer.setEnabled(true);
        testing::internal::CaptureStdout();
        tracer.traceEvent(Tracer::warning, "to the console");
        const std::string out = testing::internal::GetCapturedStdout();
        // `find(...) == 0` requires the record to start the captured output.
        std::exit(out.find("[warning]\t[") == 0 && out.find("]: to the console\n") != std::string::npos ? 0 : 1);
    };
    EXPECT_EXIT(scenario2(), testing::ExitedWithCode(0), "");
}

TEST(TracerTest, DisabledTracerWritesNothing)
{
    auto scenario3 = [&]() {
        testing::internal::CaptureStdout();
        // `setEnabled` is never called here, so even a fatal record is dropped.
        Tracer::getInstance().traceEvent(Tracer::fatal, "never shown");
        std::exit(testing::internal::GetCapturedStdout().empty() ? 0 : 1);
    };
    EXPECT_EXIT(scenario3(), testing::ExitedWithCode(0), "");
}

TEST(TracerTest, PlatformErrorsGiveTwoRecords)
{
    auto scenario4 = [&]() {
        Tracer& tracer = Tracer::getInstance();
        tracer.setEnabled(true);
        tracer.setLogOutputConsole();
        testing::internal::CaptureStdout();
        PlatformError error{-9931, "SANE", "Document feeder out of documents"};
        // With a platform error, two error records are written, and the error's message text is
        // not among them. Without one, a single info record is written.
        logMessage("scan ended", &error);
        logMessage("device added");
        const std::string out = testing::internal::GetCapturedStdout();
        const std::regex expected("\\[error\\]\\t\\[[^\\]]+\\]: Scanner: scan ended\\n"
                                  "\\[error\\]\\t\\[[^\\]]+\\]: Error: Error code:-9931\\nDomain: SANE\\n"
                                  "\\[info\\]\\t\\[[^\\]]+\\]: Scanner: device added\\n");
        std::exit(std::regex_match(out, expected) ? 0 : 1);
    };
    EXPECT_EXIT(scenario4(), testing::ExitedWithCode(0), "");
}

TEST(TracerTest, SwallowedExceptionsAreLoggedWithTheirText)
{
    auto scenario = [&]() {
        Tracer& tracer = Tracer::getInstance();
        tracer.setEnabled(true);
        tracer.setLogOutputConsole();
        testing::internal::CaptureStdout();
        try
        {
            throw std::runtime_error("device gone");
        }
        catch (...)
        {
            // A `std::exception` adds its `what()` text after "failed: ".
            traceSwallowedException("Stopping the scanner");
        }
        try
        {
            throw 42;
        }
        catch (...)
        {
            // An exception of another type gives only "failed", with no text.
            traceSwallowedException("Closing the capture layer");
        }
        traceSwallowedException("Nothing at all"); // outside any catch block
        const std::string out = testing::internal::GetCapturedStdout();
        const std::regex expected("\\[error\\]\\t\\[[^\\]]+\\]: Stopping the scanner failed: device gone\\n"
                                  "\\[error\\]\\t\\[[^\\]]+\\]: Closing the capture layer failed\\n"
                                  "\\[error\\]\\t\\[[^\\]]+\\]: Nothing at all failed\\n");
        std::exit(std::regex_match(out, expected) ? 0 : 1);
    };
    EXPECT_EXIT(scenario(), testing::ExitedWithCode(0), "");
}

TEST(TracerTest, FolderThatIsNoDirectoryIsRejected)
{
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    // A missing path and a regular file must both be refused.
    for (const std::string& folder : {dir.file("missing"), dir.file("plain")})
    {
        try
        {
            // `FAIL` is reached only if no exception was thrown.
            Tracer::getInstance().addLogOutputDirectory(folder, 100);
            FAIL() << folder;
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ(e.what(), "Invalid directory path");
        }
    }
}
