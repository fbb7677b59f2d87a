// The capture interface over the platform's scanner layer (SANE): a device
// browser with one Scanner per discovered scanner, the current scanner, and
// the selection and settings dialogs.
//
// Every callback handed out runs through the object's callback gate, so none
// fires once the destructor has returned (see CaptureInterface.h for the full
// contract). The current scanner is set only by a successful load and read
// and replaced under a lock; a load lets the scanner current before it go.
#pragma once

#include "DefaultCapture/CallbackGate.h"
#include "DefaultCapture/CaptureInterface.h"
#include "DefaultCapture/ScannerBrowser.h"
#include "DefaultCapture/ScannerConfigDialog.h"
#include "DefaultCapture/SelectScannerDialog.h"

#include <memory>
#include <mutex>

namespace wsxscanning
{
class DefaultCapture : public CaptureInterface
{
public:
    /// Starts device discovery.
    DefaultCapture();
    /// Closes the callback gate (waiting for callbacks running on other
    /// threads), closes the settings dialog and lets the scanners go; their
    /// sessions close and running scans stop.
    ~DefaultCapture();
    DefaultCapture(const DefaultCapture&) = delete;
    DefaultCapture& operator=(const DefaultCapture&) = delete;

    std::vector<std::shared_ptr<ScannerInfo>> getScanners() override;
    void selectScanner(SelectScannerCallback callback) override;
    void showScannerConfigurationDialog(ScanResultCallback callback) override;
    void unloadScanner() override;
    void loadScanner(const std::string& name, ScanResultCallback callback) override;
    void startScanning(const std::string& folder, int pageLimit, FileType fileType, Compression compression,
                       PageScannedCallback onPage, ScanResultCallback onComplete) override;
    void stopScanning() override;
    std::string getCurrentScanner() override;
    std::shared_ptr<Tag> getTag(int number) override;
    /// Also throws ScanException -10 while the scanner scans.
    void setTag(std::shared_ptr<Tag> tag) override;

private:
    std::shared_ptr<Scanner> currentScanner() const;
    /// Loads `name` through the browser; `done` runs (through the gate) after
    /// the current scanner was updated.
    void loadThroughBrowser(const std::string& name, std::function<void(ScanExceptionPtr)> done);

    std::shared_ptr<ScannerBrowser> m_ScannerBrowser;
    std::shared_ptr<Scanner> m_CurrentScanner;
    std::shared_ptr<SelectScannerDialog> m_SelectScannerDialog;
    std::shared_ptr<ScannerConfigDialog> m_ScannerConfigDialog;
    mutable std::mutex m_Lock; // m_CurrentScanner and m_ScannerConfigDialog
    std::shared_ptr<CallbackGate> m_Gate;
};
} // namespace wsxscanning
