// Removing a file whose removal may fail without harm: the partial output of
// a failed write, a scratch file about to be made anew, a page no chain
// refers to any more.
#pragma once

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

/// Removes the regular file or the symbolic link at `path` if there is one
/// (a link goes, never what it points to). Anything else there (a folder, a
/// device such as /dev/full, a pipe) stays, a missing file and a failed
/// removal are ignored, and errno is left as it was, so a caller may still
/// report the error that made it clean up.
inline void removeFileQuietly(const std::string& path) noexcept
{
    const int saved = errno;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        ::unlink(path.c_str());
    errno = saved;
}
