// The agent: serves the scanning web API on loopback for the logged-in user.
#include "AppDelegate.h"
#include "Platform/App/MainLoop.h"
#include "Wsx.h"

int main(int, char**)
{
    platform::MainLoop::initialize();
    AppDelegate app;
    if (!app.applicationWillFinishLaunching())
        return 0; // another instance serves this user
    app.applicationDidFinishLaunching();
    platform::MainLoop::run();
    app.applicationWillTerminate();
    // Services (and their sessions' folders) go before the libraries' statics do.
    Wsx::ReleaseServices();
    return 0;
}
