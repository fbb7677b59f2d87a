// The barcode engine of our own readers, for the symbologies ZXing does
// not read: standard (industrial) 2 of 5 (types 7 and 33, reported as 7),
// Patch Code, POSTNET, MSI, Pharmacode, MaxiCode, and the Royal Mail,
// Australia Post and Intelligent Mail 4-state codes.
//
// It looks only where the page has bar-like runs (findBarRegions), turns
// each such region upright along its bars (BarFrame), takes a quick look
// at single rows of it (two neighbouring ones must show the same row
// symbol, or train of postal bars, in the same place) and only then
// samples it whole and hands it to the row readers (RowSymbolReader: 2 of
// 5, MSI, Pharmacode, Patch Code) and the height-modulated reader
// (HeightModulatedReader: the postal codes; a train of postal bars that
// reads as nothing and runs past the frame's side is read again in the
// region widened across its bars, at most twice); MaxiCode has its reader of
// its own (readMaxiCodes). A region of more than 4 megapixels, or whose
// frame would pass 16, is a page of stripes, not one of these symbols, and
// is not read. Results
// come sorted top to bottom, then left to right, with confidence 100.
// Reads keep no state between calls.
#pragma once

#include "WsxImaging/BarcodeEngines/BarcodeEngineInterface.h"

#include "Platform/Imaging/Graphics/ImageView.h"

namespace wsximaging
{
namespace barcode
{
class WsxBarcodeEngine : public BarcodeEngineInterface
{
public:
    BarcodeInfos readBarcodes(const std::shared_ptr<WsxImage>& page) override;
    /// 7, 8, 16, 30, 33, 36, 39, 41, 42, 43.
    std::vector<BarcodeType> getSupportedSymbologies() override;
    void setRequiredSymbologies(const std::vector<BarcodeType>& types) override;
    /// What setRequiredSymbologies gave it.
    const std::vector<BarcodeType>& getRequiredSymbologies() const { return m_RequiredSymbologies; }

    /// The symbols of the required types on a Gray8 page view (adjacent
    /// pixels) of `xdpi` x `ydpi` (0: unknown).
    BarcodeInfos readGrayPage(const platform::ImageView& page, int xdpi = 0, int ydpi = 0) const;

private:
    std::vector<BarcodeType> m_RequiredSymbologies;
};
} // namespace barcode
} // namespace wsximaging
