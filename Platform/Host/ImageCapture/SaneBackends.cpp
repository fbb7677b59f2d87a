/*
 * Reproduces how SANE's dll and net backends find their configuration, so discovery can list the
 * configured backends and net hosts and write a private folder that a helper's SANE_CONFIG_DIR
 * puts first. searchFolders() yields the search path from SANE_CONFIG_DIR and the default folders;
 * configured() and netConfiguration() read the first matching files along it, and writeOnlyThese()
 * with searchPathWith() build the replacement. Each call rereads the environment and the files;
 * nothing is cached.
 */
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

// Example: SANE_CONFIG_DIR="a::b:" gives a, b, then "." and "/etc/sane.d": empty pieces are
// skipped and the trailing colon adds the defaults. An unset or empty variable gives just the
// defaults.
std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders;
    const char* configured = std::getenv("SANE_CONFIG_DIR");
    const std::string path = configured ? configured : "";
    std::size_t start = 0;
    while (configured && start <= path.size())
    {
        // find returns npos for the last piece; clamping it to the size ends that piece at the
        // string's end and moves start past the size, which stops the loop.
        const std::size_t colon = std::min(path.find(':', start), path.size());
        if (colon > start)
            folders.push_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    if (!configured || path.empty() || path.back() == ':')
        folders.insert(folders.end(), std::begin(kDefaultFolders), std::end(kDefaultFolders));
    return folders;
}

// A line without the blanks around it.
std::string withoutBlanks(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

void addOnce(std::vector<std::string>& names, const std::string& name)
{
    // Empty names, such as those of blank or comment-only lines, are never added, and a repeated
    // name keeps its first position.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

void addNamesOf(const fs::path& file, std::vector<std::string>& names)
{
    std::ifstream in(file);
    std::string line;
    // Everything from the first '#' on is dropped here, unlike net.conf, where only lines starting
    // with '#' are skipped.
    while (std::getline(in, line))
        addOnce(names, withoutBlanks(line.substr(0, line.find('#'))));
}

bool skippedInDllD(const std::string& name)
{
    // SANE skips hidden files and editor or package manager leftovers.
    return name.empty() || name[0] == '.' || name.back() == '~' || name.find(".dpkg-") != std::string::npos ||
           name.find(".rpm") != std::string::npos;
}
} // namespace

const char* const kNetBackend = "net";

NetConfiguration netConfiguration()
{
    NetConfiguration net;
    std::error_code error;
    for (const auto& folder : searchFolders())
    {
        const fs::path file = fs::path(folder) / "net.conf";
        // Errors go into `error` and are ignored: a folder that cannot be checked counts as having
        // no net.conf.
        if (!fs::is_regular_file(file, error))
            continue;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
        {
            // As the net backend reads it: a comment only at the start.
            const std::string text = withoutBlanks(line);
            if (text.empty() || text[0] == '#')
                continue;
            // A line mentioning connect_timeout anywhere is kept whole as an option; every other
            // line is taken as a host.
            if (text.find("connect_timeout") != std::string::npos)
                net.options.push_back(text);
            else
                addOnce(net.hosts, text);
        }
        // Only the first net.conf along the path is read.
        break;
    }
    // Hosts separated by colons, an IPv6 address in brackets.
    const char* environment = std::getenv("SANE_NET_HOSTS");
    const std::string hosts = environment ? environment : "";
    for (std::size_t at = 0; at < hosts.size();)
    {
        std::size_t end = hosts.find(':', at);
        // A bracketed IPv6 host is cut at the first colon after its ']': "[::1]:scan" gives
        // "[::1]" and "scan". The empty piece of "a::b" is dropped by addOnce.
        if (hosts[at] == '[' && hosts.find(']', at) != std::string::npos)
            end = hosts.find(':', hosts.find(']', at));
        end = std::min(end, hosts.size());
        addOnce(net.hosts, hosts.substr(at, end - at));
        at = end + 1;
    }
    return net;
}

std::string netHostOf(const std::string& saneName)
{
    const std::string prefix = std::string(kNetBackend) + ":";
    if (saneName.compare(0, prefix.size(), prefix) != 0)
        return "";
    const std::size_t start = prefix.size();
    std::size_t end = saneName.find(':', start);
    // For "net:[::1]:dev" the host runs through the closing bracket, giving "[::1]"; a name
    // without a colon after the host, or with a bracket never closed, gives "".
    if (start < saneName.size() && saneName[start] == '[')
    {
        const std::size_t bracket = saneName.find(']', start);
        end = bracket == std::string::npos ? std::string::npos : bracket + 1;
    }
    return end == std::string::npos ? "" : saneName.substr(start, end - start);
}

std::vector<std::string> configured()
{
    std::vector<std::string> names;
    std::error_code error;
    const auto folders = searchFolders();
    // dll.conf and dll.d are looked up separately: each comes from the first folder that has it,
    // which need not be the same folder.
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
        // Directory order is unspecified, so the entries are sorted to give the names a stable
        // order.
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
    // With the variable set to "x" the result is "<folder>:x", so SANE's defaults then follow only
    // when x itself ends with a colon.
    const char* configured = std::getenv("SANE_CONFIG_DIR");
    // Unset: ours, then SANE's defaults (a trailing colon asks for them).
    return folder + ":" + (configured ? configured : "");
}

bool writeOnlyThese(const std::string& folder, const std::vector<std::string>& backends, const NetConfiguration& net)
{
    std::error_code error;
    // Only creates dll.d when missing; files already in it are left where they are.
    fs::create_directories(fs::path(folder) / "dll.d", error);
    if (error)
        return false;
    std::ofstream out(fs::path(folder) / "dll.conf", std::ios::trunc);
    for (const auto& name : backends)
        out << name << "\n";
    out.close();
    if (!out)
        return false;
    // net.conf is written only when the net backend is among `backends`.
    if (std::find(backends.begin(), backends.end(), kNetBackend) == backends.end())
        return true;
    std::ofstream hosts(fs::path(folder) / "net.conf", std::ios::trunc);
    for (const auto& line : net.options)
        hosts << line << "\n";
    for (const auto& host : net.hosts)
        hosts << host << "\n";
    hosts.close();
    // False when writing or closing net.conf failed; dll.conf has already been written by then.
    return static_cast<bool>(hosts);
}
} // namespace sanebackends
} // namespace platform
