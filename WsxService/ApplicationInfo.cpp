#include "WsxService/ApplicationInfo.h"

#include "Platform/Host/App/Bundle.h"

#include <unistd.h>

ApplicationInfo::ApplicationInfo() : m_bundleRoot(platform::bundleRootOfRunningExecutable()) {}

ApplicationInfo::ApplicationInfo(std::string bundleRoot) : m_bundleRoot(std::move(bundleRoot)) {}

std::string ApplicationInfo::getAppName()
{
    return platform::BundleValues::executableName;
}

std::string ApplicationInfo::getAppVersion()
{
    return platform::BundleValues::shortVersion;
}

std::string ApplicationInfo::getBuildVersion()
{
    return platform::BundleValues::buildVersion;
}

std::string ApplicationInfo::getResourceFilePath(const std::string& name, const std::string& type)
{
    if (m_bundleRoot.empty())
        return {};
    const std::string path = m_bundleRoot + "/Contents/Resources/" + name + "." + type;
    return access(path.c_str(), F_OK) == 0 ? path : std::string();
}
