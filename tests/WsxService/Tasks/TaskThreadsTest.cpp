// Task threads when the system has no thread to give (pthread_create fails
// with EAGAIN): spawn throws, runs neither the work nor its failure report,
// and counts nothing as running, so shutdown does not wait for a thread that
// never was.
//
// The test program answers pthread_create itself: a thread that raised
// t_refuseThreads gets EAGAIN; every other call goes on to the real one
// (through the sanitizer's, if any).
#include "WsxService/Tasks/TaskThreads.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace
{
thread_local bool t_refuseThreads = false;
} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (t_refuseThreads)
        return EAGAIN;
    return real(thread, attributes, start, argument);
}

namespace
{
TEST(TaskThreadsTest, ASpawnWithoutAThreadThrowsAndLeavesNothingRunning)
{
    std::atomic<int> calls{0};
    t_refuseThreads = true;
    EXPECT_THROW(TaskThreads::spawn([&] { ++calls; }, [&] { ++calls; }), std::system_error);
    t_refuseThreads = false;
    EXPECT_TRUE(TaskThreads::waitAll(std::chrono::milliseconds(0)));
    TaskThreads::spawn([&] { ++calls; }, nullptr);
    EXPECT_TRUE(TaskThreads::waitAll(std::chrono::seconds(10)));
    EXPECT_EQ(calls.load(), 1);
}
} // namespace
