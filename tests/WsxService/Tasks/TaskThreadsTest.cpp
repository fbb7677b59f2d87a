// Task threads when none can be made: spawn throws, runs neither the work nor
// its failure report, and counts nothing as running, so shutdown does not
// wait for a thread that never was.
#include "WsxService/Tasks/TaskThreads.h"
#include "tests/support/NoNewThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>

namespace
{
TEST(TaskThreadsTest, ASpawnWithoutAThreadThrowsAndLeavesNothingRunning)
{
    std::atomic<int> calls{0};
    {
        testing_support::NoNewThreads noThreads;
        EXPECT_THROW(TaskThreads::spawn([&] { ++calls; }, [&] { ++calls; }), std::system_error);
    }
    EXPECT_TRUE(TaskThreads::waitAll(std::chrono::milliseconds(0)));
    TaskThreads::spawn([&] { ++calls; }, nullptr);
    EXPECT_TRUE(TaskThreads::waitAll(std::chrono::seconds(10)));
    EXPECT_EQ(calls.load(), 1);
}
} // namespace
