// Page data frames from a scanner helper that are too short to hold their
// status and byte count: the agent refuses such a frame from its head alone
// and never reads past it (into whatever comes next, or waiting the silence
// limit for bytes the helper never meant to send). The helper is a script
// that opens nothing and answers a stream with one frame of the case's kind
// and length, then stays silent.
#include "Platform/Host/ImageCapture/RemoteSaneDevice.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

// Answers the open, reads one request, sends the head of a frame of kind
// $1 with length $2 and that many zero bytes, then waits.
const char* const kScript = R"(#!/usr/bin/env python3
import os, struct, sys, time
MAGIC = 0x57535853
def take(n):
    data = b""
    while len(data) < n:
        more = os.read(3, n - len(data))
        if not more:
            sys.exit(0)
        data += more
    return data
os.write(3, struct.pack("<IIIi", MAGIC, 101, 4, 0))
_, _, length = struct.unpack("<III", take(12))
take(length)
kind, size = int(sys.argv[2]), int(sys.argv[3])
os.write(3, struct.pack("<III", MAGIC, kind, size) + bytes(size))
time.sleep(60)
)";

class HelperDataFramesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Script = m_Folder.path() + "/wsx-sane-short-frame";
        std::ofstream(m_Script) << kScript;
        ::chmod(m_Script.c_str(), 0755);
        platform::SaneHelperProcess::Limits limits;
        limits.silence = std::chrono::seconds(6);
        platform::SaneHelperProcess::setLimitsForTesting(limits);
    }
    void TearDown() override
    {
        platform::SaneHelperProcess::setHelperPathForTesting("");
        platform::SaneHelperProcess::setLimitsForTesting(platform::SaneHelperProcess::Limits());
    }

    TempDir m_Folder;
    std::string m_Script;
};

TEST_F(HelperDataFramesTest, AFrameTooShortForItsHeadIsRefusedAtOnce)
{
    struct Case
    {
        const char* name;
        std::uint32_t kind;
        std::uint32_t length;
        const char* refusal;
    };
    const Case cases[] = {
        {"an empty data frame", 106, 0, "broken data frame"},
        {"a data frame of one word", 106, 4, "broken data frame"},
        {"a status out of turn", 105, 4, "out of turn"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The script learns its case through the device name it is to open.
        const std::string wrapper = m_Folder.path() + "/wsx-sane";
        std::ofstream(wrapper) << "#!/bin/sh\nexec " << m_Script << " \"$2\" " << c.kind << " " << c.length << "\n";
        ::chmod(wrapper.c_str(), 0755);
        platform::SaneHelperProcess::setHelperPathForTesting(wrapper);

        std::unique_ptr<platform::RemoteSaneDevice> device;
        ASSERT_EQ(SANE_STATUS_GOOD, platform::RemoteSaneDevice::open("fake:0", device));
        device->startStream();
        std::uint8_t block[64];
        std::size_t received = 0;
        std::size_t excess = 0;
        const auto started = Clock::now();
        std::string why;
        try
        {
            device->readStream(block, sizeof block, received, excess);
        }
        catch (const platform::HelperLost& e)
        {
            why = e.what();
        }
        EXPECT_NE(std::string::npos, why.find(c.refusal)) << why;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(3)) << "the agent waited for bytes past the frame";
    }
}
} // namespace
