#include "Platform/Host/App/PlatformLog.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace platform
{
void platformLog(const std::string& text)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "wsx[%d]: %s\n", static_cast<int>(getpid()), text.c_str());
    std::fflush(stderr);
}
} // namespace platform
