// One scanner as the capture layer lists it.
#pragma once

#include <string>

namespace wsxscanning
{
class ScannerInfo
{
public:
    /// A scanner of this name; not in production mode.
    ScannerInfo(const std::string& name, bool connected) : m_Name(name), m_Connected(connected) {}

    std::string m_Name;
    bool m_ProductionMode = false; // the capture layer never sets it
    bool m_Connected;
};
} // namespace wsxscanning
