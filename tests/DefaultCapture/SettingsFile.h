// The settings file of the scanner tests: one file for the whole test
// program (the settings store keeps the path it was first given).
#pragma once

#include "tests/DefaultCapture/CaptureTestSupport.h"
#include "InternalCommon/FileRemoval.h"
#include "WsxService/Utils/AppSettings.h"

namespace capturetest
{
/// Points the settings store at the test program's settings file and
/// removes the file, so each test starts without stored settings.
inline std::string freshSettingsFile()
{
    static TempDir folder;
    static const std::string path = folder.file("settings.dat");
    wsxutils::AppSettings::initialize(path);
    removeFileQuietly(path);
    return path;
}
} // namespace capturetest
