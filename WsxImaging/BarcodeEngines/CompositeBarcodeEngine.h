// Several engines read one after the other, their results joined; where
// two reads claim one place, the better-proven one is kept (claimsSettled).
#pragma once

#include "WsxImaging/BarcodeEngines/BarcodeEngineInterface.h"

namespace wsximaging
{
namespace barcode
{
class CompositeBarcodeEngine : public BarcodeEngineInterface
{
public:
    /// Appends an engine; engines read in the order they were added.
    void addBarcodeEngine(std::shared_ptr<BarcodeEngineInterface> engine);

    /// The engines' results in their order, claims settled. A page that is
    /// not 8-bit grey is turned grey once, and every engine reads that.
    BarcodeInfos readBarcodes(const std::shared_ptr<WsxImage>& page) override;
    /// The engines' lists one after the other (duplicates kept).
    std::vector<BarcodeType> getSupportedSymbologies() override;
    /// Does nothing: each engine got its own list from the factory.
    void setRequiredSymbologies(const std::vector<BarcodeType>& types) override;

    const std::vector<std::shared_ptr<BarcodeEngineInterface>>& getEngines() const { return m_Engines; }

private:
    std::vector<std::shared_ptr<BarcodeEngineInterface>> m_Engines;
};

/// `page` itself when it is 8-bit grey, else a new grey image of it with
/// the same file type, compression and resolution (the grey every engine
/// reads, ReadingImages.h). Fails with WsxException -1 (the details say why)
/// for a page that is not bitmap-backed.
std::shared_ptr<WsxImage> grayPageFor(const std::shared_ptr<WsxImage>& page);

/// How much of its structure a read of `type` proves: 4 error correction
/// (the matrix codes, PDF417, the Australia Post and Intelligent Mail
/// codes), 3 a check over bars of two or four heights (POSTNET, Royal
/// Mail), 2 a check digit over bar widths (EAN/UPC, Code 128, GS1-128,
/// Code 93, MSI), 1 start and stop patterns alone (Code 39, Codabar, the
/// 2 of 5 codes), 0 nothing but the bars (Pharmacode, Patch Code). A height
/// read is ranked over a width read: a row across a height-modulated code
/// shows bars a linear reader may take for its own.
int readProof(int type);

/*!
 *  claimsSettled()
 *
 *      Input:  results (reads of one page, in order)
 *      Return: the results without each read that shares its place (half
 *              of the smaller of the two boxes or more) with a read of
 *              higher proof; the order is kept
 *
 *  Notes:
 *      (1) The EAN/UPC add-ons (21, 22) are reported on their main
 *          symbol's box: they neither drop nor are dropped.
 */
BarcodeInfos claimsSettled(const BarcodeInfos& results);
} // namespace barcode
} // namespace wsximaging
