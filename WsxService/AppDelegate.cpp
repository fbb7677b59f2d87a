#include "WsxService/AppDelegate.h"

#include "WsxService/Configuration.h"
#include "Platform/Host/App/AutostartEntry.h"
#include "Platform/Host/App/Bundle.h"
#include "Platform/Host/App/PlatformLog.h"
#include "Platform/Host/App/UserFolders.h"
#include "Platform/Host/Security/CertStore.h"
#include "Platform/Host/Security/TlsMaterial.h"
#include "WsxService/Wsx.h"
#include "WsxService/WsxHttpsService.h"

#include <exception>

namespace
{
const char* const kCertificateLabel = "127.0.0.1";
}

bool AppDelegate::applicationWillFinishLaunching()
{
    const std::string lockFile =
        Configuration::getAppDataFolder() + "/." + platform::BundleValues::identifier + ".lock";
    return m_instanceLock.tryAcquire(lockFile);
}

void AppDelegate::applicationDidFinishLaunching()
{
    ApplicationInfo info;
    const std::string version = info.getAppVersion();
    setCertificate();
    Wsx::Initialize(version);
    enableLaunchAgentMode(info.getBundlePath());
}

void AppDelegate::applicationWillTerminate()
{
    Wsx::Shutdown();
}

void AppDelegate::setCertificate()
{
    std::string rootDer;
    try
    {
        platform::TlsMaterial material(WsxHttpsService::tlsFolder());
        material.ensure();
        rootDer = material.rootCertificateDer();
    }
    catch (const std::exception& e)
    {
        // The HTTPS endpoint reports the missing material when it opens.
        platform::platformLog(std::string("Unable to prepare the HTTPS certificate: ") + e.what());
    }

    if (!rootDer.empty() && isCertificateInstalled(kCertificateLabel))
    {
        platform::platformLog("Certificate alredy installed.");
        return;
    }
    platform::platformLog("Certificate is not installed yet. Installing...");
    int status = createAndInstallCertificate(rootDer, kCertificateLabel);
    if (status != 0)
    {
        platform::platformLog("Install root certificate failure.");
        return;
    }
    platform::platformLog("Install root certificate success. Creating policies...");
    platform::CertStore store(platform::CertStore::defaultDatabaseFolder());
    status = store.trustAsSslAuthority(rootDer);
    if (status != 0)
        platform::platformLog("Could not change the trust settings for a certificate. Error: " +
                              std::to_string(status));
    else
        platform::platformLog("Certificate policies have been added.");
}

bool AppDelegate::isCertificateInstalled(const std::string& label)
{
    const std::string rootDer = platform::TlsMaterial(WsxHttpsService::tlsFolder()).rootCertificateDer();
    if (rootDer.empty())
        return false;
    return platform::CertStore(platform::CertStore::defaultDatabaseFolder()).isInstalled(label, rootDer);
}

int AppDelegate::createAndInstallCertificate(std::string& certificate, const std::string& label)
{
    if (certificate.empty())
    {
        platform::platformLog("Unable to install certificate, because it's not presented in resources.");
        return -1;
    }
    return platform::CertStore(platform::CertStore::defaultDatabaseFolder()).importCertificate(label, certificate);
}

void AppDelegate::enableLaunchAgentMode(const std::string& bundlePath)
{
    if (bundlePath.empty())
        return;
    ApplicationInfo info(bundlePath);
    const std::string entry = platform::autostartFolder() + "/lumacore.wsx.desktop";
    platform::updateAutostartEntry(info.getResourceFilePath("lumacore.wsx", "desktop"), entry,
                                   bundlePath + "/Contents/MacOS/" + info.getAppName());
}
