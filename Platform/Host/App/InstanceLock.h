// One running agent per user: an exclusive lock on a file in the application
// data folder, held until the process ends (the kernel drops it on any exit).
#pragma once

#include <string>

namespace platform
{
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock; false when another holds it.
    // Throws std::system_error when the lock file cannot be opened.
    bool tryAcquire(const std::string& lockFilePath);

private:
    int m_fd = -1;
};
} // namespace platform
