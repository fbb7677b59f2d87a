#include "Platform/Host/App/AutostartEntry.h"

#include "Platform/Host/App/AtomicFile.h"
#include "Platform/Host/App/UserFolders.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace platform
{
std::string quoteExecValue(const std::string& executablePath)
{
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; then the
    // string-value rule doubles every backslash, and '%' is written as "%%".
    std::string quoted = "\"";
    for (char c : executablePath)
    {
        switch (c)
        {
        case '"':
            quoted += "\\\\\"";
            break;
        case '`':
            quoted += "\\\\`";
            break;
        case '$':
            quoted += "\\\\$";
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

namespace
{
bool readLines(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return !in.bad();
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
} // namespace

void updateAutostartEntry(const std::string& templatePath, const std::string& entryPath,
                          const std::string& executablePath)
{
    try
    {
        if (access(entryPath.c_str(), F_OK) != 0 && !templatePath.empty())
        {
            const auto slash = entryPath.rfind('/');
            if (slash != std::string::npos)
                createFolder(entryPath.substr(0, slash), 0755);
            std::vector<std::string> templateLines;
            if (readLines(templatePath, templateLines))
            {
                std::ostringstream text;
                for (const auto& line : templateLines)
                    text << line << '\n';
                writeFileAtomically(entryPath, text.str(), 0644);
            }
        }

        std::vector<std::string> lines;
        if (!readLines(entryPath, lines))
            return;

        const std::string execLine = "Exec=" + quoteExecValue(executablePath);
        bool inEntryGroup = false;
        bool sawEntryGroup = false;
        bool replaced = false;
        std::size_t insertAt = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            const std::string line = trim(lines[i]);
            if (!line.empty() && line.front() == '[')
            {
                inEntryGroup = line == "[Desktop Entry]";
                if (inEntryGroup)
                {
                    sawEntryGroup = true;
                    insertAt = i + 1;
                }
                continue;
            }
            if (inEntryGroup && trim(line.substr(0, line.find('='))) == "Exec" && line.find('=') != std::string::npos)
            {
                lines[i] = execLine;
                replaced = true;
            }
        }
        if (!sawEntryGroup)
            return;
        if (!replaced)
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), execLine);

        std::ostringstream text;
        for (const auto& line : lines)
            text << line << '\n';
        writeFileAtomically(entryPath, text.str(), 0644);
    }
    catch (...)
    {
        // The autostart entry is a convenience; nothing here may stop the start-up.
    }
}
} // namespace platform
