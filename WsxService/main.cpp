// The agent: serves the scanning web API on loopback for the logged-in user.
#include "WsxService/AppDelegate.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/App/PlatformLog.h"
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"
#include "Platform/Host/ImageCapture/ScannerDevice.h"
#include "WsxService/Tasks/TaskThreads.h"
#include "WsxService/Utils/Utils.h"
#include "WsxService/Wsx.h"

#include <chrono>

int main(int, char**)
{
    // Before any thread starts, so that every thread inherits the mask.
    platform::MainLoop::blockTerminationSignals();
    // Requests follow each other with blocks of the same sizes.
    wsxutils::keepFreedMemoryForReuse();
    platform::MainLoop::initialize();
    AppDelegate app;
    if (!app.applicationWillFinishLaunching())
        return 0; // another instance serves this user
    // Without its scanner helper the agent lists no scanner: say so at once.
    const std::string helperProblem = platform::SaneHelperProcess::unavailableReason();
    if (!helperProblem.empty())
        platform::platformLog("Error: " + helperProblem + "; no scanner can be listed or used");
    app.applicationDidFinishLaunching();
    platform::MainLoop::run();
    app.applicationWillTerminate();
    // Services (and their sessions' folders) go before the libraries' statics do.
    Wsx::ReleaseServices();
    // Task threads of the released sessions stop soon; the process's statics
    // must outlive them.
    TaskThreads::waitAll(std::chrono::seconds(5));
    // So do the helpers of the sessions' scanners, closing in the background.
    platform::ScannerDevice::waitForClosingHelpers(std::chrono::seconds(5));
    return 0;
}
