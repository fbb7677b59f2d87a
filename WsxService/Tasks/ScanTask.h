// The job that scans: the capture interface scans into the job folder, pages
// arrive through the page callback and the end of the scan through the
// completion callback, which settles the job's status.
#pragma once

#include "DefaultCapture/CaptureInterface.h"
#include "WsxService/Tasks/Job.h"

class ScanTask : public Job
{
public:
    ScanTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds,
             std::shared_ptr<wsxscanning::CaptureInterface> capture, int pageLimit, FileType fileType,
             Compression compression);
    // A job for a clone: it never scans.
    ScanTask(const std::string& jobFolder, const std::string& jobId, std::shared_ptr<ImageIdSource> imageIds);
    ~ScanTask() override;

    void start(ImageCallback callback) override;
    // Asks the scanner to stop while the scan runs; returns the status.
    std::shared_ptr<wsxcommunication::Result> stop() override;
    std::shared_ptr<Job> clone(const std::string& jobId, const std::string& jobFolder) override;
    void abandon() override;

    /// The state a scan's end leaves its job in: done without an error,
    /// cancelled for exactly the scan-cancelled error, failed for any other
    /// (one derived from the scan-cancelled error included).
    static wsxcommunication::TaskState endState(const wsxscanning::ScanExceptionPtr& error);

private:
    void onPage(wsxscanning::JobImagePtr image);
    void onComplete(const wsxscanning::ScanExceptionPtr& error);
    bool isScanning();
    void stopScanner();

    ImageCallback m_ImageCallback;
    std::shared_ptr<wsxscanning::CaptureInterface> m_Capture;
    int m_PageLimit = 0;
    FileType m_FileType = FileTypeNone;
    Compression m_Compression = CompressionDefault;
    bool m_Started = false;
};
