#include "DefaultCapture/Scanner.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Host/App/MainLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace wsxscanning
{
namespace
{
// How long an unload waits for the device to close before its helper is
// ended, and then for the close report.
constexpr auto kCloseWait = std::chrono::seconds(3);
constexpr auto kCloseReportWait = std::chrono::seconds(3);
constexpr long kPlatformCancelled = -9924;
constexpr long kPlatformDeviceInUse = -9925;
constexpr long kPlatformNoPaper = -9931;

PlatformError wrapperError(long code, const std::string& description)
{
    PlatformError error;
    error.code = code;
    error.description = description;
    return error; // empty domain: made by the wrapper, not the device
}
} // namespace

std::shared_ptr<Scanner> Scanner::create(std::shared_ptr<platform::ScannerDevice> device)
{
    std::shared_ptr<Scanner> scanner(new Scanner(std::move(device)));
    scanner->m_Device->setDelegate(scanner);
    return scanner;
}

Scanner::Scanner(std::shared_ptr<platform::ScannerDevice> device) : m_Device(std::move(device)) {}

std::string Scanner::name() const
{
    return m_Device->name();
}

std::shared_ptr<platform::ScannerFunctionalUnit> Scanner::unit() const
{
    return m_Device->selectedFunctionalUnit();
}

// --- settings ---

std::vector<int> Scanner::getSupportedPaperSources()
{
    std::vector<int> types;
    for (auto type : m_Device->availableFunctionalUnitTypes())
        types.push_back(static_cast<int>(type));
    return types;
}

int Scanner::getPaperSource()
{
    return static_cast<int>(unit()->type());
}

void Scanner::setPaperSource(int unitType, ErrorBlock done)
{
    if (getPaperSource() == unitType)
    {
        if (done)
            done(nullptr);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ScanUnitSelectedCallback = std::move(done);
    }
    m_Device->requestSelectFunctionalUnit(static_cast<platform::FunctionalUnitType>(unitType));
}

bool Scanner::isDuplexSupported()
{
    bool checked;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        checked = m_DuplexSupportChecked;
    }
    if (!checked)
        checkDuplexSupported();
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_IsDuplexSupported;
}

void Scanner::checkDuplexSupported()
{
    // The device knows about two-sided feeding without the feeder being
    // selected, so no switch to the feeder and back is needed.
    const auto types = getSupportedPaperSources();
    const bool hasFeeder = std::find(types.begin(), types.end(), kDocumentFeeder) != types.end();
    const bool supported = hasFeeder && m_Device->feederSupportsDuplex();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_IsDuplexSupported = supported;
    m_DuplexSupportChecked = true;
}

void Scanner::setDuplexEnabled(bool enabled)
{
    if (isFeederSelected())
        unit()->setDuplexScanningEnabled(enabled);
}

bool Scanner::getDuplexEnabled()
{
    auto selected = unit();
    return selected->type() == platform::FunctionalUnitType::DocumentFeeder && selected->duplexScanningEnabled();
}

bool Scanner::isFeederDocumentLoaded()
{
    auto selected = unit();
    return selected->type() == platform::FunctionalUnitType::DocumentFeeder && selected->documentLoaded();
}

bool Scanner::isFeederSelected()
{
    return getPaperSource() == kDocumentFeeder;
}

void Scanner::setPageOrientation(int orientation)
{
    auto selected = unit();
    if (selected->type() != platform::FunctionalUnitType::DocumentFeeder)
        return;
    selected->setOddPageOrientation(orientation);
    selected->setEvenPageOrientation(orientation);
}

int Scanner::getPageOrientation()
{
    auto selected = unit();
    return selected->type() == platform::FunctionalUnitType::DocumentFeeder ? selected->oddPageOrientation() : 1;
}

std::vector<int> Scanner::getSupportedPaperSizes()
{
    return unit()->supportedDocumentTypes();
}

int Scanner::getPaperSize()
{
    return unit()->documentType();
}

void Scanner::setPaperSize(int code)
{
    unit()->setDocumentType(code);
}

std::vector<int> Scanner::getSupportedResolutions()
{
    return unit()->supportedResolutions();
}

int Scanner::getResolution()
{
    return unit()->resolution();
}

void Scanner::setResolution(int dpi)
{
    unit()->setResolution(dpi);
}

int Scanner::getBitDepth()
{
    return unit()->bitDepth();
}

void Scanner::setBitDepth(int depth)
{
    unit()->setBitDepth(depth);
}

std::optional<std::vector<int>> Scanner::getSupportedDataTypes()
{
    auto types = unit()->supportedPixelDataTypes();
    if (!types)
        logMessage("Unable to check ICAP_PIXELTYPE");
    return types;
}

int Scanner::getDataType()
{
    return unit()->pixelDataType();
}

void Scanner::setDataType(int type)
{
    unit()->setPixelDataType(type);
}

// --- session ---

Scanner::ErrorBlock Scanner::takeLoadBlock()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_LoadPending = false;
    ErrorBlock block = std::move(m_LoadedScannerCallback);
    m_LoadedScannerCallback = nullptr;
    return block;
}

void Scanner::loadScanner(ErrorBlock loaded)
{
    // A session whose helper ended meanwhile is opened afresh.
    if (m_Device->checkOpenSession())
    {
        logMessage("loadScanner: Scanner is " + name() + " already loaded");
        if (loaded)
            loaded(nullptr);
        return;
    }
    logMessage("loadScanner");
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_LoadedScannerCallback = std::move(loaded);
        m_LoadPending = true;
        m_DuplexSupportChecked = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_ResultLock);
        m_SessionClosed = false;
    }
    m_Device->requestOpenSession();
}

void Scanner::didOpenSession(const PlatformError* error)
{
    logMessage("didOpenSessionWithError", error);
    if (!error)
        return; // the ready report completes the load
    if (error->code == kPlatformDeviceInUse && !m_Device->hasOpenSession())
        return; // in use elsewhere: the load stays pending until it is free
    if (ErrorBlock block = takeLoadBlock())
        block(error);
}

void Scanner::deviceDidBecomeReady()
{
    logMessage("deviceDidBecomeReady");
    if (ErrorBlock block = takeLoadBlock())
        block(nullptr);
}

void Scanner::scannerDeviceDidBecomeAvailable()
{
    logMessage("scannerDeviceDidBecomeAvailable");
    bool pending;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pending = m_LoadPending;
    }
    // Only a load that is still waiting asks again; nobody else gets the
    // scanner opened behind their back.
    if (pending && !m_Device->hasOpenSession())
        m_Device->requestOpenSession();
}

void Scanner::unloadScanner()
{
    std::unique_lock<std::mutex> lock(m_ResultLock);
    if (!requestUnload(lock) || platform::MainLoop::isMainThread())
        return; // on the main loop the close report is delivered here: it cannot be awaited
    if (m_ResultAvailable.wait_for(lock, kCloseWait, [this] { return m_SessionClosed; }))
        return;
    // The device is inside a call that does not end: end its helper.
    logMessage("unloadScanner: the scanner did not close in time; its helper is ended");
    m_Device->abandonSession();
    if (!m_ResultAvailable.wait_for(lock, kCloseReportWait, [this] { return m_SessionClosed; }))
        logMessage("unloadScanner: the scanner did not report its close in time");
}

void Scanner::closeSession()
{
    std::unique_lock<std::mutex> lock(m_ResultLock);
    requestUnload(lock);
}

bool Scanner::requestUnload(std::unique_lock<std::mutex>& resultLock)
{
    bool pending;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pending = m_LoadPending;
    }
    if (!m_Device->hasOpenSession() && !pending)
        return false;
    const bool scanning = m_Device->isScanning();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_LoadedScannerCallback = nullptr;
        m_ScanUnitSelectedCallback = nullptr;
        m_LoadPending = false;
        if (!scanning)
        {
            m_PageScannedCallback = nullptr;
            m_ScanCompleteCallback = nullptr;
        }
        else
        {
            // The running scan is stopped by the close and still reports its
            // end (as cancelled), so whoever waits for it is not left waiting.
            m_IsScanBeingCancelled = true;
        }
    }
    m_SessionClosed = false;
    m_Device->requestCloseSession();
    return true;
}

void Scanner::didCloseSession(const PlatformError* error)
{
    logMessage("didCloseSessionWithError", error);
    std::lock_guard<std::mutex> lock(m_ResultLock);
    m_SessionClosed = true;
    m_ResultAvailable.notify_all();
}

void Scanner::didSelectFunctionalUnit(std::optional<platform::FunctionalUnitType> unit, const PlatformError* error)
{
    logMessage("didSelectFunctionalUnit", error);
    if (!unit && !error)
        return;
    ErrorBlock block;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        block = std::move(m_ScanUnitSelectedCallback);
        m_ScanUnitSelectedCallback = nullptr;
    }
    if (block)
        block(error);
}

// --- scans ---

bool Scanner::isScanning() const
{
    return m_Device->isScanning();
}

void Scanner::startScanning(std::int64_t pageLimit, const std::string& folder, const std::string& typeIdentifier,
                            int compression, PageBlock onPage, ErrorBlock onComplete)
{
    if (m_Device->isScanning())
    {
        // The running scan keeps its own blocks.
        const PlatformError busy = wrapperError(WsxException::ScanningInProgress, "A scan is already running");
        if (onComplete)
            onComplete(&busy);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A negative limit becomes a number no scan reaches.
        m_PagesToScan =
            static_cast<std::uint32_t>(pageLimit < 0 ? UINT32_MAX : std::min<std::int64_t>(pageLimit, UINT32_MAX));
        m_CurrentPageCount = 0;
        m_IsScanBeingCancelled = false;
        m_PageScannedCallback = std::move(onPage);
        m_ScanCompleteCallback = std::move(onComplete);
    }
    logMessage("startScanning");

    auto selected = unit();
    if (selected->type() != platform::FunctionalUnitType::DocumentFeeder)
    {
        // The whole glass; the platform layer measures in inches only.
        const platform::Size size = selected->physicalSize();
        selected->setScanArea(platform::Rect(0, 0, size.width, size.height));
    }
    else if (!selected->documentLoaded())
    {
        const PlatformError empty = wrapperError(kPlatformNoPaper, "Out of paper");
        didCompleteScan(&empty);
        return;
    }

    platform::ScanSettings settings;
    settings.transferMode = 0;
    settings.folder = folder;
    settings.documentName = "O_";
    settings.typeIdentifier = typeIdentifier;
    settings.compression = compression;
    // The device is told the limit too, so it stops feeding after the last page.
    settings.maxPages = pageLimit > 0 ? static_cast<unsigned>(std::min<std::int64_t>(pageLimit, UINT32_MAX)) : 0;
    char line[128];
    std::snprintf(line, sizeof line, "PixelType:%lu, BitDepth: %lu, TransferMode: %lu",
                  static_cast<unsigned long>(selected->pixelDataType()),
                  static_cast<unsigned long>(selected->bitDepth()), static_cast<unsigned long>(settings.transferMode));
    logMessage(line);
    m_Device->requestScan(settings);
}

void Scanner::stopScanning()
{
    logMessage("stopScanning");
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_IsScanBeingCancelled = true;
    }
    m_Device->cancelScan();
}

void Scanner::didScanToURL(const std::string& path)
{
    PageBlock block;
    unsigned side = 0;
    {
        std::lock_guard<std::mutex> delivery(mSyncLocker);
        bool limitReached;
        std::uint32_t count;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            count = ++m_CurrentPageCount;
            limitReached = m_PagesToScan >= 1 && count >= m_PagesToScan;
            block = m_PageScannedCallback;
        }
        if (limitReached)
            stopScanning();
        logMessage("didScanToURL: " + path);
        side = getDuplexEnabled() && count % 2 == 0 ? 1 : 0;
    }
    if (block)
        block(path, side);
}

void Scanner::didCompleteScan(const PlatformError* error)
{
    logMessage("didCompleteScanWithError", error);
    std::optional<PlatformError> outcome;
    if (error)
        outcome = *error;
    ErrorBlock block;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_IsScanBeingCancelled)
        {
            if (m_PagesToScan != 0 && m_CurrentPageCount >= m_PagesToScan)
                outcome.reset(); // the stop came from the page limit
            else if (outcome)
                outcome = wrapperError(kPlatformCancelled, "Scan cancelled");
        }
        // The scan is over: its blocks are not called again.
        block = std::move(m_ScanCompleteCallback);
        m_ScanCompleteCallback = nullptr;
        m_PageScannedCallback = nullptr;
    }
    if (block)
        block(outcome ? &*outcome : nullptr);
}

void Scanner::deviceWentAway()
{
    // The device will report nothing more: a load or a scan still waiting
    // for it ends now, as with a device that stopped answering.
    const PlatformError gone = wrapperError(kPlatformNoPaper, "The scanner stopped answering");
    if (ErrorBlock block = takeLoadBlock())
        block(&gone);
    bool scanning;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        scanning = m_ScanCompleteCallback != nullptr;
    }
    if (scanning)
        didCompleteScan(&gone);
}

void Scanner::didEncounterError(const PlatformError* error)
{
    // Outside a scan's own report an error is only logged: the last scan's
    // completion has been called already.
    logMessage("didEncounterError", error);
}
} // namespace wsxscanning
