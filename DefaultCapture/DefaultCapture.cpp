#include "DefaultCapture/DefaultCapture.h"

#include "InternalCommon/Tracer.h"
#include "DefaultCapture/ScanFileType.h"
#include "DefaultCapture/TagConverter.h"
#include "Platform/Host/ImageCapture/SaneHelperProcess.h"

#include <chrono>
#include <optional>
#include <stdexcept>

namespace wsxscanning
{
namespace
{
constexpr long kPlatformNoPaper = -9931;
constexpr auto kCallbackDrainLimit = std::chrono::seconds(60);
} // namespace

DefaultCapture::DefaultCapture()
    : m_ScannerBrowser(ScannerBrowser::create()), m_SelectScannerDialog(std::make_shared<SelectScannerDialog>()),
      m_Gate(std::make_shared<CallbackGate>())
{
    // When the current scanner's device goes away, nothing is current.
    auto gate = m_Gate;
    m_ScannerBrowser->setScannerUnloadedCallback([this, gate](std::shared_ptr<Scanner> scanner) {
        gate->run([&] {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_CurrentScanner == scanner)
                m_CurrentScanner.reset();
        });
    });
}

DefaultCapture::~DefaultCapture()
{
    try
    {
        m_Gate->close(kCallbackDrainLimit);
        std::shared_ptr<ScannerConfigDialog> dialog;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            dialog = m_ScannerConfigDialog;
            m_CurrentScanner.reset();
        }
        if (dialog)
            dialog->close();
        m_ScannerBrowser->stop();
    }
    catch (...)
    {
        traceSwallowedException("Closing the capture layer");
    }
}

std::shared_ptr<Scanner> DefaultCapture::currentScanner() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_CurrentScanner;
}

std::vector<std::shared_ptr<ScannerInfo>> DefaultCapture::getScanners()
{
    std::vector<std::shared_ptr<ScannerInfo>> list;
    for (const auto& scanner : m_ScannerBrowser->scanners())
        list.push_back(std::make_shared<ScannerInfo>(scanner->name(), true));
    // No list at all because the scanner helper cannot run is a failure,
    // not an empty list.
    if (list.empty())
    {
        const std::string unavailable = platform::SaneHelperProcess::unavailableReason();
        if (!unavailable.empty())
            throw std::runtime_error(unavailable);
    }
    return list;
}

void DefaultCapture::loadThroughBrowser(const std::string& name, std::function<void(ScanExceptionPtr)> done)
{
    auto gate = m_Gate;
    m_ScannerBrowser->loadScanner(
        name, [this, gate, done](std::shared_ptr<Scanner> scanner, const PlatformError* error) {
            // A name not found because the helper cannot run says why.
            std::optional<PlatformError> amended;
            if (error && !scanner)
            {
                const std::string unavailable = platform::SaneHelperProcess::unavailableReason();
                if (!unavailable.empty())
                {
                    amended = *error;
                    amended->description += " (" + unavailable + ")";
                    error = &*amended;
                }
            }
            gate->run([&] {
                // Only a scanner whose session opened becomes current; the one
                // current before, now out of reach, is let go so that another
                // session can have it.
                std::shared_ptr<Scanner> previous;
                {
                    std::lock_guard<std::mutex> lock(m_Lock);
                    previous = m_CurrentScanner;
                    m_CurrentScanner = error ? nullptr : scanner;
                }
                if (previous && previous != scanner)
                    previous->closeSession();
                auto exception = ErrorConverter::getScanException(error, DefaultContext);
                done(exception); // last: the capture may be released inside
            });
        });
}

void DefaultCapture::loadScanner(const std::string& name, ScanResultCallback callback)
{
    loadThroughBrowser(name, [callback](ScanExceptionPtr exception) {
        if (callback)
            callback(exception);
    });
}

void DefaultCapture::selectScanner(SelectScannerCallback callback)
{
    std::vector<std::shared_ptr<WsxScannerInfo>> entries;
    for (const auto& info : getScanners())
        entries.push_back(std::make_shared<WsxScannerInfo>(WsxScannerInfo{info->m_Name}));
    m_SelectScannerDialog->setScannerList(entries);

    auto gate = m_Gate;
    m_SelectScannerDialog->showDialog([this, gate, callback](std::shared_ptr<WsxScannerInfo> chosen) {
        gate->run([&] {
            if (!chosen)
            {
                if (callback)
                    callback("", nullptr);
                return;
            }
            const std::string name = chosen->scannerName;
            loadThroughBrowser(name, [callback, name](ScanExceptionPtr exception) {
                if (callback)
                    callback(name, exception);
            });
        });
    });
}

void DefaultCapture::showScannerConfigurationDialog(ScanResultCallback callback)
{
    auto dialog = std::make_shared<ScannerConfigDialog>();
    std::shared_ptr<ScannerConfigDialog> previous;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        previous = std::move(m_ScannerConfigDialog);
        m_ScannerConfigDialog = dialog;
    }
    previous.reset(); // its window, if still open, reports its own close
    if (getCurrentScanner().empty())
    {
        if (callback)
            callback(std::make_shared<ScanDriverNotLoadedException>());
        return;
    }
    auto gate = m_Gate;
    dialog->showDialog(this, [gate, callback]() {
        gate->run([&] {
            if (callback)
                callback(nullptr);
        });
    });
}

void DefaultCapture::unloadScanner()
{
    auto scanner = currentScanner();
    if (!scanner)
        return;
    m_ScannerBrowser->unloadScanner(scanner);
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_CurrentScanner == scanner)
        m_CurrentScanner.reset();
}

void DefaultCapture::startScanning(const std::string& folder, int pageLimit, FileType fileType, Compression compression,
                                   PageScannedCallback onPage, ScanResultCallback onComplete)
{
    auto scanner = currentScanner();
    if (!scanner)
    {
        if (onComplete)
            onComplete(std::make_shared<ScanException>(WsxException::DriverNotLoaded));
        return;
    }
    // Unknown file types and pairs the storage cannot write fail here, before
    // anything is sent to the scanner.
    const std::string typeIdentifier = scanFileTypeIdentifier(fileType, compression);

    auto gate = m_Gate;
    auto pageBlock = [gate, onPage](const std::string& path, unsigned side) {
        gate->run([&] {
            if (onPage)
                onPage(std::make_shared<JobImage>(path, nullptr, side == 1 ? BackSide : FrontSide));
        });
    };
    auto completionBlock = [this, gate, onComplete](const PlatformError* error) {
        gate->run([&] {
            ErrorContextFlag context = DefaultContext;
            if (error && error->code == kPlatformNoPaper)
            {
                auto current = currentScanner();
                if (current && current->isFeederSelected() && !current->isFeederDocumentLoaded())
                    context = FeederEmptyAtScanEnd;
            }
            auto exception = ErrorConverter::getScanException(error, context);
            if (onComplete)
                onComplete(exception);
        });
    };
    scanner->startScanning(pageLimit, folder, typeIdentifier, compression, pageBlock, completionBlock);
}

void DefaultCapture::stopScanning()
{
    auto scanner = currentScanner();
    if (!scanner)
        throw ScanException(WsxException::DriverNotLoaded);
    scanner->stopScanning();
}

std::string DefaultCapture::getCurrentScanner()
{
    auto scanner = currentScanner();
    return scanner ? scanner->name() : std::string();
}

std::shared_ptr<Tag> DefaultCapture::getTag(int number)
{
    auto scanner = currentScanner();
    if (!scanner)
        throw ScanException(WsxException::DriverNotLoaded);
    return TagConverter(scanner).getTag(number);
}

void DefaultCapture::setTag(std::shared_ptr<Tag> tag)
{
    auto scanner = currentScanner();
    if (!scanner)
        throw ScanException(WsxException::DriverNotLoaded);
    if (scanner->isScanning())
        throw ScanException(WsxException::ScanningInProgress);
    TagConverter(scanner).setTag(tag);
}
} // namespace wsxscanning
