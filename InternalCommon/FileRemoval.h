// Removing a file whose removal may fail without harm: the partial output of
// a failed write, a scratch file about to be made anew, a page no chain
// refers to any more; and removing a folder that may already be empty.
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

/// Removes the folder at `path` when it is empty. Unlike removing a tree, it
/// opens nothing, so it works also when the process has no file descriptor
/// left (often the reason the work in the folder failed). True when no folder
/// is there afterwards; errno is left as it was.
inline bool removeEmptyFolderQuietly(const std::string& path) noexcept
{
    const int saved = errno;
    const bool gone = ::rmdir(path.c_str()) == 0 || errno == ENOENT;
    errno = saved;
    return gone;
}
