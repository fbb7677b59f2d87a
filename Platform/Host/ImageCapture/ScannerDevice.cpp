#include "Platform/Host/ImageCapture/ScannerDevice.h"

#include "InternalCommon/Tracer.h"
#include "Platform/Host/ImageCapture/DeviceCore.h"
#include "Platform/Host/ImageCapture/ScannerFunctionalUnit.h"

namespace platform
{
ScannerDevice::ScannerDevice(const DiscoveredDevice& description)
    : m_Core(std::make_shared<DeviceCore>(description))
{
}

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

void ScannerDevice::requestOpenSession()
{
    m_Core->requestOpenSession();
}

void ScannerDevice::requestCloseSession()
{
    m_Core->requestCloseSession();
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

int ScannerDevice::transferMode() const
{
    std::lock_guard<std::mutex> lock(m_Core->m_Lock);
    return m_Core->m_TransferMode;
}

void ScannerDevice::setTransferMode(int mode)
{
    std::lock_guard<std::mutex> lock(m_Core->m_Lock);
    m_Core->m_TransferMode = mode;
}

void ScannerDevice::setDownloadsDirectory(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(m_Core->m_Lock);
    m_Core->m_Folder = folder;
}

void ScannerDevice::setDocumentName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_Core->m_Lock);
    m_Core->m_DocumentName = name;
}

void ScannerDevice::setDocumentUTI(const std::string& typeIdentifier)
{
    std::lock_guard<std::mutex> lock(m_Core->m_Lock);
    m_Core->m_TypeIdentifier = typeIdentifier;
}

void ScannerDevice::setDocumentCompression(int compression)
{
    std::lock_guard<std::mutex> lock(m_Core->m_Lock);
    m_Core->m_Compression = compression;
}

void ScannerDevice::setMaxPagesToScan(unsigned pages)
{
    std::lock_guard<std::mutex> lock(m_Core->m_Lock);
    m_Core->m_MaxPages = pages;
}

void ScannerDevice::requestScan()
{
    m_Core->requestScan();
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
