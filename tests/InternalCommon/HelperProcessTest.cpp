// The helper process class shared by the SANE helper and the PDF page
// helper, with /bin/sh scripts as helpers: the channel is descriptor 3 and
// not standard output, reads end at their deadline, kill() wakes a read even
// while a child of the helper holds the channel, ends are described, and
// every process is reaped, also when ended without waiting; no descriptor
// but the channel reaches the helper.
#include "InternalCommon/HelperProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace
{
using platform::HelperProcess;
using Clock = HelperProcess::Clock;
using namespace std::chrono_literals;

HelperProcess::Launch shell(const std::string& script, std::atomic<int>* running = nullptr)
{
    HelperProcess::Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", script};
    launch.standardOutput = HelperProcess::Output::Discard;
    launch.running = running;
    return launch;
}

TEST(HelperProcess, TheChannelIsDescriptorThreeAndOutputStaysOffIt)
{
    // What the helper prints on its standard output never reaches the
    // channel; what it writes to descriptor 3 does, and it reads the
    // caller's requests there.
    HelperProcess helper(shell("echo noise; echo more noise >&2; read request <&3; printf 'got %s' \"$request\" >&3"));
    ASSERT_TRUE(helper.send("ping\n", 5));
    char reply[8] = {};
    ASSERT_EQ(helper.receive(reply, sizeof reply, Clock::now() + 10s), HelperProcess::Receipt::Done);
    EXPECT_EQ(std::string(reply, sizeof reply), "got ping");
}

TEST(HelperProcess, ReadsEndAtTheirDeadlineAndEndsAreDescribed)
{
    std::atomic<int> running{0};
    {
        HelperProcess silent(shell("exec sleep 30", &running));
        EXPECT_EQ(running.load(), 1);
        char byte = 0;
        const auto started = Clock::now();
        EXPECT_EQ(silent.receive(&byte, 1, started + 200ms), HelperProcess::Receipt::TimedOut);
        EXPECT_GE(Clock::now() - started, 200ms);
        EXPECT_LT(Clock::now() - started, 5s);
        silent.finish(0ms); // killed at once, reaped
        EXPECT_EQ(running.load(), 0);
    }
    struct Case
    {
        const char* script;
        const char* end;
    };
    for (const Case& c : {Case{"exit 7", "ended with status 7"}, Case{"kill -SEGV $$", "ended by signal 11"},
                          Case{"printf ab >&3; exit 0", "ended with status 0"}})
    {
        SCOPED_TRACE(c.script);
        HelperProcess helper(shell(c.script, &running));
        char bytes[4] = {};
        EXPECT_EQ(helper.receive(bytes, sizeof bytes, Clock::now() + 10s), HelperProcess::Receipt::Ended);
        const auto status = helper.awaitEnd(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(HelperProcess::describeEnd(*status).rfind(c.end, 0), 0u) << HelperProcess::describeEnd(*status);
        EXPECT_EQ(running.load(), 0);
    }
}

TEST(HelperProcess, KillWakesAReadEvenWhileAChildHoldsTheChannel)
{
    std::atomic<int> running{0};
    // The background sleep keeps a copy of descriptor 3 after its parent
    // is killed: the read must not wait for it.
    HelperProcess helper(shell("sleep 5 & wait", &running));
    std::thread killer([&] {
        std::this_thread::sleep_for(100ms);
        helper.kill();
    });
    char byte = 0;
    const auto started = Clock::now();
    EXPECT_EQ(helper.receive(&byte, 1, started + 20s), HelperProcess::Receipt::Killed);
    EXPECT_LT(Clock::now() - started, 5s);
    killer.join();
    EXPECT_TRUE(helper.killed());
    EXPECT_FALSE(helper.send("x", 1));
    helper.finish(0ms);
    EXPECT_EQ(running.load(), 0);
}

TEST(HelperProcess, FinishLetsAHelperEndByItselfWithinItsGrace)
{
    std::atomic<int> running{0};
    // The helper ends when its channel closes (its read sees the end).
    HelperProcess helper(shell("read anything <&3; exit 0", &running));
    const auto started = Clock::now();
    helper.finish(10s);
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_FALSE(helper.killed());
    EXPECT_EQ(running.load(), 0);
    helper.finish(0ms); // a second finish does nothing
}

TEST(HelperProcess, FinishInBackgroundNeverWaitsAndStillReaps)
{
    std::atomic<int> running{0};
    for (const char* script : {"exec sleep 30", "read anything <&3; exit 0"})
    {
        SCOPED_TRACE(script);
        HelperProcess helper(shell(script, &running));
        EXPECT_GE(helper.channel(), 0);
        const auto started = Clock::now();
        helper.finishInBackground(script[0] == 'e' ? 0ms : 20s);
        EXPECT_LT(Clock::now() - started, 1s);
        EXPECT_EQ(helper.channel(), -1);
        helper.finish(0ms); // already handed over: does nothing
    }
    // One was killed at once, the other ended by itself when its channel closed.
    const auto giveUpAt = Clock::now() + 10s;
    while (running.load() != 0 && Clock::now() < giveUpAt)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(running.load(), 0);
}

TEST(HelperProcess, OnlyTheChannelReachesTheHelper)
{
    // A descriptor of the caller's without close-on-exec (as another thread
    // or a library may leave one) stays out of the helper.
    const int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 200);
    ASSERT_GE(leaked, 200);
    const std::string fd = std::to_string(leaked);
    HelperProcess helper(
        shell("if [ -e /proc/$$/fd/" + fd + " ]; then printf open >&3; else printf shut >&3; fi; read anything <&3"));
    char seen[4] = {};
    EXPECT_EQ(helper.receive(seen, sizeof seen, Clock::now() + 10s), HelperProcess::Receipt::Done);
    EXPECT_EQ(std::string(seen, sizeof seen), "shut");
    ::close(leaked);
}

TEST(HelperProcess, AProgramThatCannotRunIsNamed)
{
    char folder[] = "/tmp/wsx-helper-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string notExecutable = std::string(folder) + "/plain";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    ::chmod(notExecutable.c_str(), 0644);
    struct Case
    {
        std::string program;
        const char* why;
    };
    for (const Case& c : {Case{std::string(folder) + "/missing", "No such file or directory"},
                          Case{notExecutable, "Permission denied"}, Case{folder, "not a program file"}})
    {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(HelperProcess::whyNotRunnable(c.program), c.why);
        HelperProcess::Launch launch;
        launch.program = c.program;
        try
        {
            HelperProcess helper(launch);
            ADD_FAILURE() << "started";
        }
        catch (const platform::HelperStartError& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.program), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(HelperProcess::whyNotRunnable("/bin/sh"), "");
    ::unlink(notExecutable.c_str());
    ::rmdir(folder);
    int status = 0;
    EXPECT_LT(::waitpid(-1, &status, WNOHANG), 1); // nothing left unreaped
}
} // namespace
