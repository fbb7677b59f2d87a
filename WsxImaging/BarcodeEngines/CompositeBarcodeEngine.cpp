#include "WsxImaging/BarcodeEngines/CompositeBarcodeEngine.h"

#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
void CompositeBarcodeEngine::addBarcodeEngine(std::shared_ptr<BarcodeEngineInterface> engine)
{
    if (!engine)
        throw std::invalid_argument("No barcode engine to add");
    m_Engines.push_back(std::move(engine));
}

BarcodeInfos CompositeBarcodeEngine::readBarcodes(const std::shared_ptr<WsxImage>& page)
{
    BarcodeInfos all;
    for (const auto& engine : m_Engines)
    {
        BarcodeInfos found = engine->readBarcodes(page);
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

std::vector<BarcodeType> CompositeBarcodeEngine::getSupportedSymbologies()
{
    std::vector<BarcodeType> all;
    for (const auto& engine : m_Engines)
    {
        const std::vector<BarcodeType> types = engine->getSupportedSymbologies();
        all.insert(all.end(), types.begin(), types.end());
    }
    return all;
}

void CompositeBarcodeEngine::setRequiredSymbologies(const std::vector<BarcodeType>&) {}
} // namespace barcode
} // namespace wsximaging
