#include "Platform/Host/ImageCapture/ScanLoop.h"

#include "Platform/Host/ImageCapture/CaptureErrors.h"
#include "Platform/Host/ImageCapture/PageWriter.h"
#include "Platform/Host/ImageCapture/PaperSizes.h"
#include "Platform/Host/ImageCapture/RawPage.h"
#include "Platform/Host/ImageCapture/UnitModel.h"
#include "InternalCommon/WsxException.h"
#include "WsxImaging/WsxImageStorageImpl.h"

#include <thread>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kStartRetryInterval = std::chrono::milliseconds(500);
constexpr auto kStartRetryLimit = std::chrono::seconds(30);
constexpr double kMmPerInch = 25.4;
// Backends that read through a helper thread (SANE's test backend among them)
// end it with an asynchronous cancel; cancelled in its first instants, while
// it sets itself up, it can leave the C library's allocator locked for good.
// So a sheet is cancelled only once it delivered data (a stop waits for the
// first block), and a sheet whose first read failed only after it has been
// running this long.
constexpr auto kSheetSettleTime = std::chrono::milliseconds(250);
// Newer backends answer "lamp warming up" with status 12, which the
// installed header does not name yet.
constexpr int kStatusWarmingUp = 12;

FileType fileTypeOf(const std::string& typeIdentifier)
{
    if (typeIdentifier.empty())
        return FileTypeTiff;
    return wsximaging::WsxImageStorageImpl::convertFileType2WsxFileType(typeIdentifier);
}

// The area: a feeder page at the chosen paper size, else the unit's area
// (the whole glass unless told otherwise).
void applyScanArea(SaneOptions& options, const ScanPlan& plan)
{
    const bool feeder = plan.unit == FunctionalUnitType::DocumentFeeder;
    const Size full = plan.properties.physicalSize;
    Rect area(0, 0, full.width, full.height);
    if (feeder)
    {
        if (auto paper = paperSizeOfDocumentType(plan.unitSettings.documentType))
            area = Rect(0, 0, paper->width / kMmPerInch, paper->height / kMmPerInch);
    }
    else if (plan.unitSettings.scanArea)
    {
        area = *plan.unitSettings.scanArea;
    }
    if (area.isEmpty())
        return;
    saneunit::setScanArea(options, area, feeder);
}

SANE_Status startWithRetry(RemoteSaneDevice& device, const ScanLoopHost& host)
{
    const auto deadline = Clock::now() + kStartRetryLimit;
    for (;;)
    {
        const SANE_Status status = device.start();
        const bool retry = status == SANE_STATUS_DEVICE_BUSY || static_cast<int>(status) == kStatusWarmingUp;
        if (!retry || Clock::now() >= deadline)
            return status;
        if (host.stopRequested())
            return SANE_STATUS_CANCELLED;
        host.pause(kStartRetryInterval);
    }
}

PlatformError imagingError(const WsxException& e)
{
    PlatformError failure;
    failure.code = e.getErrorCode();
    failure.domain = captureerror::kImagingDomain;
    failure.description = e.getDetails().empty() ? e.getMessage() : e.getDetails();
    return failure;
}
} // namespace

ScanLoopResult runScanLoop(RemoteSaneDevice& device, SaneOptions& options, const ScanPlan& plan,
                           const ScanLoopHost& host)
{
    ScanLoopResult result;
    // A sheet that failed before it delivered any data.
    std::optional<Clock::time_point> sheetFailedEarly;
    const bool feeder = plan.unit == FunctionalUnitType::DocumentFeeder;
    const unsigned maxPages = plan.settings.maxPages;

    PageFileRequest fileRequest;
    try
    {
        fileRequest.folder = plan.settings.folder;
        fileRequest.documentName = plan.settings.documentName;
        fileRequest.fileType = fileTypeOf(plan.settings.typeIdentifier);
        fileRequest.compression = static_cast<Compression>(plan.settings.compression);
        fileRequest.resolution = plan.properties.resolution;
    }
    catch (const std::exception& e)
    {
        result.error = makeSaneError(captureerror::kScanFailed, e.what());
        return result;
    }

    try
    {
        if (!host.stopRequested())
            applyScanArea(options, plan);
        while (!result.error)
        {
            if (host.stopRequested() || (maxPages > 0 && result.pages >= maxPages))
                break;
            SANE_Status status = startWithRetry(device, host);
            if (status != SANE_STATUS_GOOD)
            {
                if (host.stopRequested())
                    break;
                if (status == SANE_STATUS_NO_DOCS && feeder && result.pages > 0)
                    break; // the feeder ran out: the normal end of a batch
                result.feederFoundEmpty = status == SANE_STATUS_NO_DOCS && feeder;
                result.error = scanStatusError(status);
                break;
            }
            const auto sheetStartedAt = Clock::now();
            RawPage page;
            int readsStarted = 0;
            const PageReadResult read = readPage(
                device,
                [&host, &readsStarted] {
                    // Asked before each read: a stop counts once the first
                    // read has returned.
                    return readsStarted++ > 0 && host.stopRequested();
                },
                page);
            if (read.status != SANE_STATUS_GOOD && readsStarted <= 1)
                sheetFailedEarly = sheetStartedAt;
            if (host.stopRequested())
                break; // the page is incomplete: it is not kept
            if (read.status == SANE_STATUS_NO_DOCS && feeder)
            {
                // Some backends find the feeder empty only when the sheet is read.
                if (result.pages > 0)
                    break;
                result.feederFoundEmpty = true;
            }
            if (read.status != SANE_STATUS_GOOD)
            {
                result.error = read.reason.empty() ? scanStatusError(read.status)
                                                   : makeSaneError(captureerror::kScanFailed, read.reason);
                break;
            }
            ++result.pages;
            if (feeder)
                orientPage(page, result.pages % 2 == 1 ? plan.unitSettings.oddOrientation
                                                       : plan.unitSettings.evenOrientation);
            try
            {
                const int number = static_cast<int>(result.pages);
                if (!host.deliverPage([&] { return writePageFile(page, fileRequest, number); }))
                {
                    --result.pages; // the scan ended for its requester meanwhile
                    break;
                }
            }
            catch (const WsxException& e)
            {
                result.error = imagingError(e);
            }
            catch (const std::exception& e)
            {
                result.error =
                    makeSaneError(captureerror::kScanFailed, std::string("The page could not be stored: ") + e.what());
            }
            if (!feeder)
                break; // the flatbed gives one page a scan
        }

        if (sheetFailedEarly)
            std::this_thread::sleep_until(*sheetFailedEarly + kSheetSettleTime);
        device.cancel();
    }
    catch (const HelperLost& e)
    {
        result.error = makeSaneError(captureerror::kScanFailed, captureerror::kNotAnswering);
        result.helperLost = e.what();
    }
    return result;
}
} // namespace platform
