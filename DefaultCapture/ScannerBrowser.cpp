#include "DefaultCapture/ScannerBrowser.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/App/PlatformLog.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace wsxscanning
{
namespace
{
constexpr auto kInitialDiscoveryWait = std::chrono::seconds(10);

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

std::shared_ptr<ScannerBrowser> ScannerBrowser::create()
{
    std::shared_ptr<ScannerBrowser> browser(new ScannerBrowser());
    browser->mDeviceBrowser = std::make_unique<platform::DeviceBrowser>();
    browser->mDeviceBrowser->setDelegate(browser);
    browser->mDeviceBrowser->setBrowsedDeviceTypeMask(platform::DeviceBrowser::kScannersEverywhere);
    browser->mDeviceBrowser->start();
    return browser;
}

ScannerBrowser::~ScannerBrowser()
{
    try
    {
        stop();
    }
    catch (...)
    {
        traceSwallowedException("Stopping the scanner browser");
    }
}

void ScannerBrowser::stop()
{
    std::vector<std::shared_ptr<Scanner>> scanners;
    {
        std::lock_guard<std::mutex> lock(mLocker);
        m_Stopped = true;
        m_InitialDiscoveryDone = true;
        scanners.swap(m_Scanners);
        m_scannerUnloadedCallback = nullptr;
        m_Discovered.notify_all();
    }
    if (mDeviceBrowser)
        mDeviceBrowser->stop();
    scanners.clear();
}

void ScannerBrowser::waitForInitialDiscovery()
{
    if (platform::MainLoop::isMainThread())
        return; // the reports are delivered here
    std::unique_lock<std::mutex> lock(mLocker);
    m_Discovered.wait_for(lock, kInitialDiscoveryWait, [this] { return m_InitialDiscoveryDone; });
}

std::vector<std::shared_ptr<Scanner>> ScannerBrowser::scanners()
{
    waitForInitialDiscovery();
    std::lock_guard<std::mutex> lock(mLocker);
    return m_Scanners;
}

void ScannerBrowser::loadScanner(const std::string& name, LoadedBlock loaded)
{
    std::shared_ptr<Scanner> found;
    if (!name.empty())
    {
        const std::string wanted = lowered(name);
        for (const auto& scanner : scanners())
            if (lowered(scanner->name()) == wanted || lowered(scanner->device()->saneName()) == wanted)
            {
                found = scanner;
                break;
            }
    }
    if (!found)
    {
        PlatformError error;
        error.domain = name;
        error.code = 0;
        error.description = "There is no scanner with such name";
        if (loaded)
            loaded(nullptr, &error);
        return;
    }
    std::weak_ptr<Scanner> weakScanner = found;
    found->loadScanner([weakScanner, loaded](const PlatformError* error) {
        if (loaded)
            loaded(weakScanner.lock(), error);
    });
}

void ScannerBrowser::unloadScanner(const std::shared_ptr<Scanner>& scanner)
{
    if (scanner)
        scanner->unloadScanner();
}

void ScannerBrowser::setScannerUnloadedCallback(UnloadedBlock unloaded)
{
    std::lock_guard<std::mutex> lock(mLocker);
    m_scannerUnloadedCallback = std::move(unloaded);
}

void ScannerBrowser::didAddDevice(const std::shared_ptr<platform::ScannerDevice>& device, bool moreComing)
{
    logMessage("deviceBrowser:didAddDevice:moreComing");
    if (!(device->type() & platform::ScannerDevice::kTypeScanner))
        return;
    auto scanner = Scanner::create(device);
    std::lock_guard<std::mutex> lock(mLocker);
    if (!m_Stopped)
        m_Scanners.push_back(scanner);
}

void ScannerBrowser::didRemoveDevice(const std::shared_ptr<platform::ScannerDevice>& device, bool moreGoing)
{
    platform::platformLog("deviceBrowser:didRemoveDevice: "); // the log ends the line
    if (!(device->type() & platform::ScannerDevice::kTypeScanner))
        return;
    std::vector<std::shared_ptr<Scanner>> gone;
    UnloadedBlock unloaded;
    {
        std::lock_guard<std::mutex> lock(mLocker);
        for (const auto& scanner : m_Scanners)
            if (scanner->device() == device)
                gone.push_back(scanner);
        m_Scanners.erase(
            std::remove_if(m_Scanners.begin(), m_Scanners.end(), [&](const auto& s) { return s->device() == device; }),
            m_Scanners.end());
        unloaded = m_scannerUnloadedCallback;
    }
    for (const auto& scanner : gone)
        scanner->deviceWentAway();
    if (unloaded)
        for (const auto& scanner : gone)
            unloaded(scanner);
}

void ScannerBrowser::didCompleteInitialDiscovery()
{
    std::lock_guard<std::mutex> lock(mLocker);
    m_InitialDiscoveryDone = true;
    m_Discovered.notify_all();
}
} // namespace wsxscanning
