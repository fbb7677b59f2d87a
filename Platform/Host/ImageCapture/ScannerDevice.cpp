#include "Platform/Host/ImageCapture/ScannerDevice.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/DeviceCore.h"
#include "Platform/Host/ImageCapture/ScannerFunctionalUnit.h"

namespace platform
{
ScannerDevice::ScannerDevice(const DiscoveredDevice& description) : m_Core(std::make_shared<DeviceCore>(description)) {}

ScannerDevice::~ScannerDevice()
{
    try
    {
        m_Core->shutdown();
    }
    catch (...)
    {
        traceSwallowedException("Shutting down a scanner device");
    }
}

const std::string& ScannerDevice::name() const
{
    return m_Core->m_Description.displayName;
}

const std::string& ScannerDevice::saneName() const
{
    return m_Core->m_Description.saneName;
}

void ScannerDevice::setDelegate(std::weak_ptr<ScannerDeviceDelegate> delegate)
{
    m_Core->setDelegate(std::move(delegate));
}

bool ScannerDevice::hasOpenSession() const
{
    return m_Core->hasOpenSession();
}

bool ScannerDevice::checkOpenSession()
{
    return m_Core->checkOpenSession();
}

void ScannerDevice::requestOpenSession()
{
    m_Core->requestOpenSession();
}

void ScannerDevice::requestCloseSession()
{
    m_Core->requestCloseSession();
}

void ScannerDevice::abandonSession()
{
    m_Core->abandonHelper();
}

std::vector<FunctionalUnitType> ScannerDevice::availableFunctionalUnitTypes() const
{
    return m_Core->units();
}

std::shared_ptr<ScannerFunctionalUnit> ScannerDevice::selectedFunctionalUnit() const
{
    return std::make_shared<ScannerFunctionalUnit>(m_Core, m_Core->selectedUnit());
}

void ScannerDevice::requestSelectFunctionalUnit(FunctionalUnitType type)
{
    m_Core->requestSelectFunctionalUnit(type);
}

bool ScannerDevice::feederSupportsDuplex() const
{
    return m_Core->properties(m_Core->selectedUnit()).supportsDuplex;
}

void ScannerDevice::requestScan(const ScanSettings& settings)
{
    m_Core->requestScan(settings);
}

void ScannerDevice::cancelScan()
{
    m_Core->cancelScan();
}

bool ScannerDevice::isScanning() const
{
    return m_Core->isScanning();
}
} // namespace platform
