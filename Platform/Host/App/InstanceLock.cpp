#include "Platform/Host/App/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform
{
InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool InstanceLock::tryAcquire(const std::string& lockFilePath)
{
    if (m_fd >= 0)
        return true;
    const int fd = open(lockFilePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open " + lockFilePath);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
            return false;
        throw std::system_error(error, std::generic_category(), "flock " + lockFilePath);
    }
    m_fd = fd;
    return true;
}
} // namespace platform
