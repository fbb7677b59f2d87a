#include "Platform/Host/App/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform
{
namespace
{
std::string absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value && value[0] == '/')
        return value;
    return {};
}
} // namespace

std::string homeFolder()
{
    std::string home = absoluteEnv("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        return result->pw_dir;
    return "/";
}

void createFolder(const std::string& path, unsigned mode)
{
    // Parents get the usual 0755 (less the umask); only the last component is private.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        const std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkdir " + parent);
    }
    if (mkdir(path.c_str(), mode) != 0)
    {
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "mkdir " + path);
        struct stat info = {};
        if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw std::system_error(ENOTDIR, std::generic_category(), "mkdir " + path);
    }
}

std::string applicationSupportFolder()
{
    std::string folder = absoluteEnv("XDG_DATA_HOME");
    if (folder.empty())
        folder = homeFolder() + "/.local/share";
    createFolder(folder, 0700);
    return folder;
}

std::string autostartFolder()
{
    std::string config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty())
        config = homeFolder() + "/.config";
    return config + "/autostart";
}
} // namespace platform
