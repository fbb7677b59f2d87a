// Reads the barcodes on a page and reports them under "barcodes" as a JSON
// array in text form ("barcodes"); the page itself is returned unchanged.
#pragma once

#include "WsxImaging/BarcodeEngines/BarcodeInfo.h"
#include "WsxImaging/Filters/WsxImageFilter.h"

#include <vector>

namespace wsximaging
{
class BarcodeDetectionImageFilter : public WsxImageFilter
{
public:
    explicit BarcodeDetectionImageFilter(const std::string& name);
    /// Reads "Confidence" (0-100, default 50) and "Symbologies" (a comma
    /// list of BarcodeType numbers, at least one; -1, the default, for every
    /// symbology).
    BarcodeDetectionImageFilter(const std::string& name, const Settings& settings);

    /// Always false: reading changes no pixel but always reports.
    bool emptySettings() const override;
    /// Sets "barcodes" to the JSON array of the barcodes found and returns
    /// `image` itself. Reading errors throw WsxException -1 and write nothing.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    /// "Symbologies": every supported type in ascending order; "Confidence": "50".
    Settings getDefaultSettings() override;

    /// "[", the JSON objects of the results whose confidence is at least
    /// "Confidence", separated by ", ", then "]".
    std::string createJsonStringResult(const barcode::BarcodeInfos& results) const;

    const std::vector<int>& getSymbologies() const { return m_Symbologies; }

    const std::string m_ConfidenceKey = "Confidence";
    const std::string m_SymbologiesKey = "Symbologies";
    const std::string m_ResultKey = "barcodes";

private:
    void initDefaultSettings();
    void initSettings(const Settings& settings);

    int m_Confidence = 50;
    std::vector<int> m_Symbologies{-1};
};
} // namespace wsximaging
