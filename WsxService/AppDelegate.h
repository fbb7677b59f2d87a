// The agent's application life cycle: the one-instance rule, the start-up
// proper and the shutdown, as the main program drives them.
#pragma once

#include "WsxService/ApplicationInfo.h"
#include "Platform/Host/App/InstanceLock.h"

#include <string>

class AppDelegate
{
public:
    // False when another instance of the agent runs for this user; this one
    // must then end without starting anything.
    bool applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // Makes the HTTPS certificate material when needed and installs its root
    // into the user's certificate store when it is not there yet.
    void setCertificate();
    bool isCertificateInstalled(const std::string& label);
    // 0 on success; -1 when there is no root certificate to install.
    int createAndInstallCertificate(std::string& certificate, const std::string& label);
    // Writes the autostart entry that starts the agent at log-in.
    void enableLaunchAgentMode(const std::string& bundlePath);

private:
    platform::InstanceLock m_instanceLock;
};
