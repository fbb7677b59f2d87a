// The serial worker when its thread cannot be started: the post that would
// start it throws and leaves no work behind, and a later post starts it.
#include "Platform/Host/App/SerialWorker.h"
#include "tests/support/NoNewThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

namespace
{
TEST(SerialWorkerTest, APostWhoseThreadCannotStartThrowsAndTheNextOneRuns)
{
    platform::SerialWorker worker;
    bool ranWithoutThread = false;
    {
        testing_support::NoNewThreads noThreads;
        EXPECT_THROW(worker.post([&] { ranWithoutThread = true; }), std::system_error);
    }
    EXPECT_EQ(worker.pending(), 0u);
    bool ran = false;
    EXPECT_TRUE(worker.runSync([&] { ran = true; }, std::chrono::seconds(10)));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ranWithoutThread);
}
} // namespace
