// Test and benchmark programs link the imaging library's static archive, so
// the library cannot find the PDF page helper beside its own file as it does
// in the bundle. Linking BundledPdfHelper.cpp into a program points the
// library at the helper of the build's bundle before main() runs.
#pragma once

#include <string>

namespace testsupport
{
/// The PDF page helper of the build's bundle (Contents/Helpers/wsx-pdfpage).
const std::string& bundledPdfHelper();
} // namespace testsupport
