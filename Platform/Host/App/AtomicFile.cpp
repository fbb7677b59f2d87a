#include "Platform/Host/App/AtomicFile.h"

#include "InternalCommon/FileRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform
{
void writeFileAtomically(const std::string& path, const std::string& content, unsigned mode)
{
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "create " + pattern);
    const std::string temporary(name.data());
    auto fail = [&](const char* what) {
        const int error = errno;
        close(fd);
        removeFileQuietly(temporary);
        throw std::system_error(error, std::generic_category(), std::string(what) + " " + path);
    };
    if (fchmod(fd, mode) != 0)
        fail("chmod");
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0)
    {
        const ssize_t written = write(fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (fsync(fd) != 0)
        fail("sync");
    if (close(fd) != 0)
    {
        const int error = errno;
        removeFileQuietly(temporary);
        throw std::system_error(error, std::generic_category(), "close " + path);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0)
    {
        const int error = errno;
        removeFileQuietly(temporary);
        throw std::system_error(error, std::generic_category(), "rename " + path);
    }
}
} // namespace platform
