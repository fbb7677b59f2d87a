// The application bundle this executable runs from:
//   <root>/Contents/MacOS/<executable>, <root>/Contents/Resources/, <root>/Contents/Frameworks/
#pragma once

#include <string>

namespace platform
{
// The bundle root of the running executable (three levels above it), or ""
// when the executable does not lie in a bundle's Contents/MacOS folder.
std::string bundleRootOfRunningExecutable();

// Bundle values fixed at build time.
struct BundleValues
{
    static const char* const identifier;     // reverse-domain bundle identifier
    static const char* const executableName; // "CFBundleExecutable"
    static const char* const shortVersion;   // "CFBundleShortVersionString"
    static const char* const buildVersion;   // "CFBundleVersion"
};
} // namespace platform
