// Test programs are not the bundle's Contents/MacOS/wsx, so the capture
// layer cannot find the SANE helper beside its program as the agent does.
// Linking this file into a program points it at the helper of the build's
// bundle before main() runs.
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include <string>

#ifndef WSX_BUNDLE_HELPERS
#error "WSX_BUNDLE_HELPERS names the bundle's Contents/Helpers folder"
#endif

namespace
{
const bool pointedAtBundledHelper = [] {
    platform::SaneHelperProcess::setHelperPathForTesting(std::string(WSX_BUNDLE_HELPERS) + "/wsx-sane");
    return true;
}();
} // namespace
