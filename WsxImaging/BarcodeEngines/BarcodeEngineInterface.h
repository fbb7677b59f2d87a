// What a barcode engine offers: reading the barcodes of a page with the
// symbologies it was asked for, and naming the symbologies it can read.
#pragma once

#include "WsxImaging/BarcodeEngines/BarcodeInfo.h"
#include "WsxImaging/WsxImage.h"

#include <memory>
#include <vector>

namespace wsximaging
{
namespace barcode
{
class BarcodeEngineInterface
{
public:
    virtual ~BarcodeEngineInterface() = default;

    /// Every barcode of the required symbologies found on `page`.
    virtual BarcodeInfos readBarcodes(const std::shared_ptr<WsxImage>& page) = 0;
    /// The symbologies the engine can read.
    virtual std::vector<BarcodeType> getSupportedSymbologies() = 0;
    /// True when `type` is among getSupportedSymbologies().
    virtual bool isSymbologySupported(BarcodeType type);
    /// The symbologies the next reads look for (-1 alone: all it supports).
    virtual void setRequiredSymbologies(const std::vector<BarcodeType>& types) = 0;
};
} // namespace barcode
} // namespace wsximaging
