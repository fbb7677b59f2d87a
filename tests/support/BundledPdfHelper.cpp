#include "tests/support/BundledPdfHelper.h"

#include "Platform/Imaging/Graphics/PdfPageProcess.h"

#ifndef WSX_BUNDLE_HELPERS
#error "WSX_BUNDLE_HELPERS names the bundle's Contents/Helpers folder"
#endif

namespace testsupport
{
const std::string& bundledPdfHelper()
{
    static const std::string path = std::string(WSX_BUNDLE_HELPERS) + "/wsx-pdfpage";
    return path;
}
} // namespace testsupport

namespace
{
const bool pointedAtBundledHelper = [] {
    platform::PdfPageProcess::setHelperPathForTesting(testsupport::bundledPdfHelper());
    return true;
}();
} // namespace
