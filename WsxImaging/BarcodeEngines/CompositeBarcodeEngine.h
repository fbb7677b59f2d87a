// Several engines read one after the other, their results joined.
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

    BarcodeInfos readBarcodes(const std::shared_ptr<WsxImage>& page) override;
    /// The engines' lists one after the other (duplicates kept).
    std::vector<BarcodeType> getSupportedSymbologies() override;
    /// Does nothing: each engine got its own list from the factory.
    void setRequiredSymbologies(const std::vector<BarcodeType>& types) override;

    const std::vector<std::shared_ptr<BarcodeEngineInterface>>& getEngines() const { return m_Engines; }

private:
    std::vector<std::shared_ptr<BarcodeEngineInterface>> m_Engines;
};
} // namespace barcode
} // namespace wsximaging
