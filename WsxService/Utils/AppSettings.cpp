#include "WsxService/Utils/AppSettings.h"

#include "Platform/Host/App/AtomicFile.h"

#include <boost/property_tree/xml_parser.hpp>

#include <cctype>
#include <cstdio>
#include <sstream>

namespace wsxutils
{
bool XmlSerializer::loadPropertyTree(const std::string& path, boost::property_tree::ptree& tree)
{
    try
    {
        boost::property_tree::read_xml(path, tree);
        return true;
    }
    catch (const boost::property_tree::xml_parser_error&)
    {
        return false;
    }
}

void XmlSerializer::savePropertyTree(const std::string& path, const boost::property_tree::ptree& tree)
{
    std::ostringstream text;
    boost::property_tree::write_xml(text, tree,
                                    boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    platform::writeFileAtomically(path, text.str(), 0600);
}

std::string AppSettings::m_settingsFilePath;
std::mutex AppSettings::m_locker;

void AppSettings::initialize(const std::string& settingsFilePath)
{
    std::lock_guard<std::mutex> lock(m_locker);
    m_settingsFilePath = settingsFilePath;
}

AppSettings& AppSettings::getInstance()
{
    static AppSettings* instance = nullptr;
    std::lock_guard<std::mutex> lock(m_locker);
    if (m_settingsFilePath.empty())
        throw WsxException(WsxException::InvalidOperation);
    if (!instance)
        instance = new AppSettings(m_settingsFilePath); // lives to process exit
    return *instance;
}

AppSettings::AppSettings(const std::string& path) : m_serializer(std::make_shared<XmlSerializer>(path)) {}

bool AppSettings::getTraceEnabled()
{
    return m_serializer->readValue<bool>(m_servicePrefix + "Tracer.Enabled", false);
}

void AppSettings::setTraceEnabled(bool enabled)
{
    m_serializer->writeValue<bool>(m_servicePrefix + "Tracer.Enabled", enabled);
}

Tracer::Severity AppSettings::getTraceMinSeverityLevel()
{
    const int level = m_serializer->readValue<int>(m_servicePrefix + "Tracer.MinSeverity", 0);
    return static_cast<Tracer::Severity>(level);
}

void AppSettings::setTraceMinSeverityLevel(Tracer::Severity level)
{
    m_serializer->writeValue<int>(m_servicePrefix + "Tracer.MinSeverity", static_cast<int>(level));
}

std::string AppSettings::encodeApplicationName(const std::string& appName)
{
    auto plainPart = [](const std::string& part) {
        if (part.empty())
            return false;
        for (unsigned char c : part)
            if (!(std::isalnum(c) || c == '_' || c == '-'))
                return false;
        return true;
    };
    bool plain = appName.compare(0, 4, "enc_") != 0; // encoded names start so: keep them apart
    std::size_t start = 0;
    while (plain)
    {
        const std::size_t dot = appName.find('.', start);
        plain = plainPart(appName.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (plain)
        return appName;
    std::string encoded = "enc_";
    char hex[3];
    for (unsigned char c : appName)
    {
        std::snprintf(hex, sizeof hex, "%02x", c);
        encoded += hex;
    }
    return encoded;
}

bool AppSettings::getSecurityWarningDialogSuppressed(const std::string& appName)
{
    return m_serializer->readValue<bool>(m_applicationPrefix + encodeApplicationName(appName) + ".DisableWarning",
                                         false);
}

void AppSettings::setSecurityWarningDialogSuppressed(const std::string& appName, bool suppressed)
{
    m_serializer->writeValue<bool>(m_applicationPrefix + encodeApplicationName(appName) + ".DisableWarning",
                                   suppressed);
}

std::string AppSettings::getRecentScannerSettings(std::string& settings)
{
    const std::string name =
        m_serializer->readValue<std::string>(m_servicePrefix + "RecentScanner.Name", std::string());
    if (!name.empty())
        settings = m_serializer->readValue<std::string>(m_servicePrefix + "RecentScanner.Settings", std::string());
    return name;
}

void AppSettings::setRecentScannerSettings(const std::string& name, const std::string& settings)
{
    m_serializer->writeValue<std::string>(m_servicePrefix + "RecentScanner.Name", name);
    m_serializer->writeValue<std::string>(m_servicePrefix + "RecentScanner.Settings", settings);
}
} // namespace wsxutils
