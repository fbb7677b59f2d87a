#include "WsxImaging/BarcodeEngines/BarcodeEngineFactory.h"

#include "InternalCommon/Tracer.h"
#include "WsxImaging/BarcodeEngines/CompositeBarcodeEngine.h"
#include "WsxImaging/BarcodeEngines/WsxBarcodeEngine.h"
#include "WsxImaging/BarcodeEngines/ZxingBarcodeEngine.h"

#include <algorithm>

namespace wsximaging
{
namespace barcode
{
const std::vector<BarcodeEngineFactory::EngineKind>& BarcodeEngineFactory::availableEngines()
{
    static const std::vector<EngineKind> engines = [] {
        std::vector<EngineKind> list;
        auto makeZxing = []() -> std::shared_ptr<BarcodeEngineInterface> {
            return std::make_shared<ZxingBarcodeEngine>();
        };
        auto makeOwn = []() -> std::shared_ptr<BarcodeEngineInterface> { return std::make_shared<WsxBarcodeEngine>(); };
        list.push_back({makeZxing, makeZxing()->getSupportedSymbologies()});
        list.push_back({makeOwn, makeOwn()->getSupportedSymbologies()});
        std::stable_sort(list.begin(), list.end(), [](const EngineKind& a, const EngineKind& b) {
            return a.supported.size() > b.supported.size();
        });
        return list;
    }();
    return engines;
}

std::shared_ptr<BarcodeEngineInterface> BarcodeEngineFactory::getBarcodeEngineForTypes(std::vector<BarcodeType> types)
{
    auto composite = std::make_shared<CompositeBarcodeEngine>();
    std::vector<BarcodeType> remaining = std::move(types);
    for (const EngineKind& kind : availableEngines())
    {
        std::vector<BarcodeType> mine, rest;
        for (BarcodeType type : remaining)
        {
            const bool supported =
                std::find(kind.supported.begin(), kind.supported.end(), type) != kind.supported.end();
            // -1 (every symbology) stays for the engines after this one too.
            if (supported || type == BarcodeTypeAll)
                mine.push_back(type);
            if (!supported)
                rest.push_back(type);
        }
        std::shared_ptr<BarcodeEngineInterface> engine = kind.make();
        engine->setRequiredSymbologies(mine);
        composite->addBarcodeEngine(engine);
        remaining = std::move(rest);
    }
    remaining.erase(std::remove(remaining.begin(), remaining.end(), BarcodeTypeAll), remaining.end());
    if (!remaining.empty())
    {
        std::string names;
        for (BarcodeType type : remaining)
            names += (names.empty() ? "" : ", ") + std::to_string(int(type));
        Tracer::getInstance().traceEvent(Tracer::warning, "Barcode types that cannot be read are ignored: " + names);
    }
    return composite;
}

std::set<BarcodeType> BarcodeEngineFactory::getSupportedBarcodeTypes()
{
    std::set<BarcodeType> all;
    for (const EngineKind& kind : availableEngines())
        all.insert(kind.supported.begin(), kind.supported.end());
    return all;
}
} // namespace barcode
} // namespace wsximaging
