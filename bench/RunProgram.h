// Running another program to its end from a benchmark (the peers that are
// programs of their own: unpaper, pdftoppm, tiffsplit; a benchmark program
// itself, for a set-up of its own), the way a shell would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace bench
{
/// What becomes of a program's standard output and error.
enum class Output
{
    Discarded, // sent to /dev/null
    Shown      // this program's own
};

/// Runs `arguments` (the program, found on the PATH, and its arguments) with
/// its standard output and error discarded or shown; its exit status, 127
/// when it could not be started.
inline int runProgram(std::vector<std::string> arguments, Output output = Output::Discarded)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::Discarded)
    {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return 127;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace bench
