// The boundary between sessions and scanners.
//
// Concurrency contract of every implementation:
// - Operations may be called from request threads, task threads and callback
//   threads, also at the same time; the implementation guards its own state.
// - Callbacks run on the main loop, or at once on the calling thread where an
//   operation says so. No internal lock is held while a callback runs, so a
//   callback may call the capture again (a load callback may set tags).
// - After the destructor has returned, no callback fires. The destructor may
//   run on any thread, also inside one of its own callbacks or on one of its
//   worker threads; it then lets those threads end on their own (detaches)
//   instead of joining them.
// - unloadScanner() and setTag() of tag 1300 wait for the scanner's report on
//   the main loop: call them off the main thread.
// - A page that cannot be written ends the scan with an error; the target
//   folder is never re-created.
//
// Implementations are owned as their concrete type (the destructor is not
// virtual and cannot be called through this interface).
#pragma once

#include "WsxService/Scan/JobImage.h"
#include "WsxService/Scan/ScanException.h"
#include "WsxService/Scan/ScannerInfo.h"
#include "WsxService/Scan/Tag.h"
#include "WsxImaging/FileTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wsxscanning
{
using ScanExceptionPtr = std::shared_ptr<ScanException>;
/// Chosen scanner name ("" when none was chosen) and the load's error.
using SelectScannerCallback = std::function<void(const std::string&, ScanExceptionPtr)>;
/// The outcome of an operation: an empty pointer on success.
using ScanResultCallback = std::function<void(ScanExceptionPtr)>;
using PageScannedCallback = std::function<void(std::shared_ptr<JobImage>)>;

class CaptureInterface
{
public:
    /// The scanners found so far, in discovery order.
    virtual std::vector<std::shared_ptr<ScannerInfo>> getScanners() = 0;
    /// Lets the user pick a scanner, loads it and reports the chosen name.
    virtual void selectScanner(SelectScannerCallback callback) = 0;
    /// Shows the settings dialog of the loaded scanner; reports its close,
    /// or at once -7 when no scanner is loaded.
    virtual void showScannerConfigurationDialog(ScanResultCallback callback) = 0;
    /// Closes the loaded scanner's session; waits for the close.
    virtual void unloadScanner() = 0;
    /// Loads the scanner of that name (matched without regard to case).
    virtual void loadScanner(const std::string& name, ScanResultCallback callback) = 0;
    /// Scans into `folder`: each page file comes through `onPage`, the end
    /// through `onComplete`. A page limit of 0 or less scans until the feeder
    /// is empty. Throws std::invalid_argument for an unknown file type and
    /// WsxException -14 for a file type and compression the storage does not
    /// write, before anything is sent to the scanner.
    virtual void startScanning(const std::string& folder, int pageLimit, FileType fileType, Compression compression,
                               PageScannedCallback onPage, ScanResultCallback onComplete) = 0;
    /// Stops the running scan; throws ScanException -7 when none is loaded.
    virtual void stopScanning() = 0;
    /// The loaded scanner's name, "" when none is loaded.
    virtual std::string getCurrentScanner() = 0;
    /// Reads a tag; throws -7 without a scanner, -6 for an unknown number.
    virtual std::shared_ptr<Tag> getTag(int number) = 0;
    /// Writes a tag; throws -7 without a scanner, -6 for an unknown number.
    virtual void setTag(std::shared_ptr<Tag> tag) = 0;

protected:
    ~CaptureInterface() = default;
};
} // namespace wsxscanning
