#include "Platform/Host/ImageCapture/DeviceBrowser.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/DeviceDiscovery.h"
#include "Platform/Host/App/MainLoop.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform
{
struct DeviceBrowser::Core
{
    std::mutex lock;
    std::weak_ptr<DeviceBrowserDelegate> delegate;
    unsigned mask = kScannersEverywhere;
    bool stopped = false;
    bool initialReported = false;
    std::vector<std::shared_ptr<ScannerDevice>> devices; // in discovery order
    std::shared_ptr<DeviceDiscovery> discovery;
    int subscription = 0;

    // Called with each new device list (on the discovery thread).
    void update(const std::vector<DiscoveredDevice>& found)
    {
        std::vector<std::shared_ptr<ScannerDevice>> added;
        std::vector<std::shared_ptr<ScannerDevice>> removed;
        std::weak_ptr<DeviceBrowserDelegate> target;
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopped)
                return;
            const bool wanted = (mask & ScannerDevice::kTypeScanner) != 0;
            for (auto it = devices.begin(); it != devices.end();)
            {
                const bool present = wanted && std::any_of(found.begin(), found.end(), [&](const DiscoveredDevice& d) {
                                         return d.saneName == (*it)->saneName();
                                     });
                if (present)
                {
                    ++it;
                    continue;
                }
                removed.push_back(*it);
                it = devices.erase(it);
            }
            if (wanted)
                for (const auto& description : found)
                {
                    const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto& d) {
                        return d->saneName() == description.saneName;
                    });
                    if (known)
                        continue;
                    auto device = std::make_shared<ScannerDevice>(description);
                    devices.push_back(device);
                    added.push_back(device);
                }
            first = !initialReported;
            initialReported = true;
            target = delegate;
        }
        if (added.empty() && removed.empty() && !first)
            return;
        MainLoop::postToMain([target, added, removed, first]() {
            auto receiver = target.lock();
            if (!receiver)
                return;
            for (std::size_t i = 0; i < removed.size(); ++i)
                receiver->didRemoveDevice(removed[i], i + 1 < removed.size());
            for (std::size_t i = 0; i < added.size(); ++i)
                receiver->didAddDevice(added[i], i + 1 < added.size());
            if (first)
                receiver->didCompleteInitialDiscovery();
        });
    }
};

DeviceBrowser::DeviceBrowser() : m_Core(std::make_shared<Core>()) {}

DeviceBrowser::~DeviceBrowser()
{
    try
    {
        stop();
    }
    catch (...)
    {
        traceSwallowedException("Stopping the device browser");
    }
}

void DeviceBrowser::setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate)
{
    std::lock_guard<std::mutex> guard(m_Core->lock);
    m_Core->delegate = std::move(delegate);
}

void DeviceBrowser::setBrowsedDeviceTypeMask(unsigned mask)
{
    std::lock_guard<std::mutex> guard(m_Core->lock);
    m_Core->mask = mask;
}

void DeviceBrowser::start()
{
    std::shared_ptr<DeviceDiscovery> discovery;
    {
        std::lock_guard<std::mutex> guard(m_Core->lock);
        if (m_Core->discovery)
            return;
        m_Core->stopped = false;
        discovery = DeviceDiscovery::acquire();
        m_Core->discovery = discovery;
    }
    std::weak_ptr<Core> weakCore = m_Core;
    const int id = discovery->subscribe([weakCore](const std::vector<DiscoveredDevice>& devices) {
        if (auto core = weakCore.lock())
            core->update(devices);
    });
    {
        std::lock_guard<std::mutex> guard(m_Core->lock);
        m_Core->subscription = id;
    }
    discovery->requestPass();
}

void DeviceBrowser::stop()
{
    std::shared_ptr<DeviceDiscovery> discovery;
    std::vector<std::shared_ptr<ScannerDevice>> devices;
    int subscription = 0;
    {
        std::lock_guard<std::mutex> guard(m_Core->lock);
        m_Core->stopped = true;
        discovery = std::move(m_Core->discovery);
        subscription = m_Core->subscription;
        devices.swap(m_Core->devices);
    }
    if (discovery)
        discovery->unsubscribe(subscription);
    // The devices close here unless their delegates still hold them.
    devices.clear();
    discovery.reset();
}
} // namespace platform
