// The application's static configuration.
#pragma once

#include <string>

class Configuration
{
public:
    // The application version; "Not defined" until the first web service is made.
    static std::string m_Version;
    // Name of the application data subfolder.
    static const std::string m_AppName;

    // The per-user application data folder; created (mode 0700) on every call
    // when missing. Throws when it cannot be created.
    static std::string getAppDataFolder();
};
