#include "WsxService/Utils/ClientText.h"

#include "WsxService/Configuration.h"
#include "Platform/Host/App/UserFolders.h"

#include <exception>

namespace wsxutils
{
namespace
{
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
} // namespace

std::string clientText(std::string text, const std::string& dataFolder, const std::string& homeFolder)
{
    if (text.find('/') == std::string::npos)
        return text;
    const std::string data = withoutTrailingSlashes(dataFolder);
    if (data.size() > 1)
    {
        replaceAll(text, data + "/", "");
        replaceAll(text, data, ".");
    }
    const std::string home = withoutTrailingSlashes(homeFolder);
    if (home.size() > 1)
        replaceAll(text, home, "~");
    return text;
}

std::string clientText(const std::string& text)
{
    if (text.find('/') == std::string::npos)
        return text;
    std::string dataFolder;
    std::string homeFolder;
    try
    {
        dataFolder = Configuration::getAppDataFolder();
        homeFolder = platform::homeFolder();
    }
    catch (const std::exception&)
    {
        // Without the folders nothing can be named relative to them.
    }
    return clientText(text, dataFolder, homeFolder);
}
} // namespace wsxutils
