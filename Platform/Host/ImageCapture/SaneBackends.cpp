#include "Platform/Host/ImageCapture/SaneBackends.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform
{
namespace sanebackends
{
namespace
{
namespace fs = std::filesystem;

// SANE's own search path when SANE_CONFIG_DIR does not replace it.
const char* const kDefaultFolders[] = {".", "/etc/sane.d"};

std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders;
    const char* configured = std::getenv("SANE_CONFIG_DIR");
    const std::string path = configured ? configured : "";
    std::size_t start = 0;
    while (configured && start <= path.size())
    {
        const std::size_t colon = std::min(path.find(':', start), path.size());
        if (colon > start)
            folders.push_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    if (!configured || path.empty() || path.back() == ':')
        folders.insert(folders.end(), std::begin(kDefaultFolders), std::end(kDefaultFolders));
    return folders;
}

std::string trimmed(const std::string& line)
{
    const std::string text = line.substr(0, line.find('#'));
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void addNamesOf(const fs::path& file, std::vector<std::string>& names)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
    {
        const std::string name = trimmed(line);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
}

bool skippedInDllD(const std::string& name)
{
    // SANE skips hidden files and editor or package manager leftovers.
    return name.empty() || name[0] == '.' || name.back() == '~' || name.find(".dpkg-") != std::string::npos ||
           name.find(".rpm") != std::string::npos;
}
} // namespace

std::vector<std::string> configured()
{
    std::vector<std::string> names;
    std::error_code error;
    const auto folders = searchFolders();
    for (const auto& folder : folders)
        if (fs::is_regular_file(fs::path(folder) / "dll.conf", error))
        {
            addNamesOf(fs::path(folder) / "dll.conf", names);
            break;
        }
    for (const auto& folder : folders)
    {
        const fs::path extra = fs::path(folder) / "dll.d";
        if (!fs::is_directory(extra, error))
            continue;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(extra, error))
            if (!skippedInDllD(entry.path().filename().string()))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            addNamesOf(file, names);
        break;
    }
    return names;
}

std::string searchPathWith(const std::string& folder)
{
    const char* configured = std::getenv("SANE_CONFIG_DIR");
    // Unset: ours, then SANE's defaults (a trailing colon asks for them).
    return folder + ":" + (configured ? configured : "");
}

bool writeOnlyThese(const std::string& folder, const std::vector<std::string>& backends)
{
    std::error_code error;
    fs::create_directories(fs::path(folder) / "dll.d", error);
    if (error)
        return false;
    std::ofstream out(fs::path(folder) / "dll.conf", std::ios::trunc);
    for (const auto& name : backends)
        out << name << "\n";
    out.close();
    return static_cast<bool>(out);
}
} // namespace sanebackends
} // namespace platform
