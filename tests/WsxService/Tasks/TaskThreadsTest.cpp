// Task threads when the system has no thread to give (pthread_create fails
// with EAGAIN): spawn throws, runs neither the work nor its failure report,
// and counts nothing as running, so shutdown does not wait for a thread that
// never was.
//
// The thread is refused through the program's own pthread_create.
#include "WsxService/Tasks/TaskThreads.h"
#include "tests/support/RefusedThreads.h"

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
        refusedthreads::NoThreadsHere refused;
        EXPECT_THROW(TaskThreads::spawn([&] { ++calls; }, [&] { ++calls; }), std::system_error);
    }
    EXPECT_TRUE(TaskThreads::waitAll(std::chrono::milliseconds(0)));
    TaskThreads::spawn([&] { ++calls; }, nullptr);
    EXPECT_TRUE(TaskThreads::waitAll(std::chrono::seconds(10)));
    EXPECT_EQ(calls.load(), 1);
}
} // namespace
