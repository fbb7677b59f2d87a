// The agent's settings across runs, kept in "settings.dat" in the application
// data folder: tracer switches, the recent scanner, and per calling web
// application whether the security prompt is suppressed.
#pragma once

#include "InternalCommon/Tracer.h"
#include "WsxService/Utils/Serializer.h"

#include <memory>
#include <mutex>
#include <string>

namespace wsxutils
{
class AppSettings
{
public:
    // Sets the settings file path; call before the first getInstance().
    static void initialize(const std::string& settingsFilePath);
    // Throws WsxException -35 while no path is set.
    static AppSettings& getInstance();

    bool getTraceEnabled();
    void setTraceEnabled(bool enabled);
    Tracer::Severity getTraceMinSeverityLevel();
    void setTraceMinSeverityLevel(Tracer::Severity level);

    bool getSecurityWarningDialogSuppressed(const std::string& appName);
    void setSecurityWarningDialogSuppressed(const std::string& appName, bool suppressed);

    // Returns the recent scanner's name; only when it is not empty, its
    // settings string is stored into `settings`.
    std::string getRecentScannerSettings(std::string& settings);
    void setRecentScannerSettings(const std::string& name, const std::string& settings);

    // The key part that stands for an application name: names whose
    // "."-separated parts are plain letters, digits, '_' and '-' keep their
    // form; any other name is encoded so it cannot break the file.
    static std::string encodeApplicationName(const std::string& appName);

private:
    explicit AppSettings(const std::string& path);

    std::shared_ptr<Serializer> m_serializer;
    const std::string m_servicePrefix = "Settings.CaptureServiceSettings.";
    const std::string m_applicationPrefix = "Settings.ScanApplicationSettings.";

    static std::string m_settingsFilePath;
    static std::mutex m_locker;
};
} // namespace wsxutils
