// The scanners discovery found, one Scanner wrapper each, in discovery order;
// finds a scanner by name and tells its owner when a scanner goes away.
//
// Each capture object has its own browser. Its list is guarded by its own
// lock; lookups and listings wait (off the main loop, at most 10 s) until the
// scanners present at start have been reported, so a session made just now
// already sees them.
#pragma once

#include "DefaultCapture/Scanner.h"

#include "Platform/Host/ImageCapture/DeviceBrowser.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wsxscanning
{
class ScannerBrowser : public platform::DeviceBrowserDelegate, public std::enable_shared_from_this<ScannerBrowser>
{
public:
    using LoadedBlock = std::function<void(std::shared_ptr<Scanner>, const PlatformError*)>;
    using UnloadedBlock = std::function<void(std::shared_ptr<Scanner>)>;

    /// A browser that has started discovery.
    static std::shared_ptr<ScannerBrowser> create();
    ~ScannerBrowser() override;

    /// Loads the first scanner whose name (or SANE name), without regard to
    /// case, is `name`. An unknown or empty name is reported at once, on the
    /// calling thread, with an error of code 0 and the domain `name`; no
    /// device is opened for it.
    void loadScanner(const std::string& name, LoadedBlock loaded);
    /// Closes the scanner's session (waits for it); nothing for none.
    void unloadScanner(const std::shared_ptr<Scanner>& scanner);
    void setScannerUnloadedCallback(UnloadedBlock unloaded);
    /// The wrappers, in discovery order.
    std::vector<std::shared_ptr<Scanner>> scanners();
    /// Stops discovery and lets the wrappers go.
    void stop();

    void didAddDevice(const std::shared_ptr<platform::ScannerDevice>& device, bool moreComing) override;
    void didRemoveDevice(const std::shared_ptr<platform::ScannerDevice>& device, bool moreGoing) override;
    void didCompleteInitialDiscovery() override;

private:
    ScannerBrowser() = default;
    void waitForInitialDiscovery();

    std::unique_ptr<platform::DeviceBrowser> mDeviceBrowser;
    UnloadedBlock m_scannerUnloadedCallback;
    std::vector<std::shared_ptr<Scanner>> m_Scanners;
    std::mutex mLocker;
    std::condition_variable m_Discovered;
    bool m_InitialDiscoveryDone = false;
    bool m_Stopped = false;
};
} // namespace wsxscanning
