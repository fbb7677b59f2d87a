#include "WsxService/Configuration.h"

#include "Platform/Host/App/UserFolders.h"

std::string Configuration::m_Version = "Not defined";
const std::string Configuration::m_AppName = "TrelvixCloudRuntime";

std::string Configuration::getAppDataFolder()
{
    // Scanned documents and logs live here: private to the user.
    const std::string folder = platform::applicationSupportFolder() + "/" + m_AppName;
    platform::createFolder(folder, 0700);
    return folder;
}
