// A capture layer that scans nothing: every call but the scanner's name and
// its tags does nothing. Fakes that only answer and record tags derive from
// it and override getCurrentScanner, getTag and setTag.
#pragma once

#include "DefaultCapture/CaptureInterface.h"

#include <memory>
#include <string>
#include <vector>

class IdleCapture : public wsxscanning::CaptureInterface
{
public:
    std::vector<std::shared_ptr<wsxscanning::ScannerInfo>> getScanners() override { return {}; }
    void selectScanner(wsxscanning::SelectScannerCallback) override {}
    void showScannerConfigurationDialog(wsxscanning::ScanResultCallback) override {}
    void unloadScanner() override {}
    void loadScanner(const std::string&, wsxscanning::ScanResultCallback) override {}
    void startScanning(const std::string&, int, FileType, Compression, wsxscanning::PageScannedCallback,
                       wsxscanning::ScanResultCallback) override
    {
    }
    void stopScanning() override {}
};
