// Knows the barcode engines there are and hands out, for each read, a
// composite engine that gives every engine the requested symbologies it
// supports. The engine list is built once and never changes; each call gets
// engines of its own, so reads on several threads never share state.
#pragma once

#include "WsxImaging/BarcodeEngines/BarcodeEngineInterface.h"

#include <functional>
#include <set>

namespace wsximaging
{
namespace barcode
{
class BarcodeEngineFactory
{
public:
    /// A new composite engine for `types`: each engine, the one with most
    /// symbologies first, gets the requested types it supports that no
    /// engine before it took, and -1 (every symbology) when it was asked
    /// for. Types no engine supports are dropped, with a warning in the log.
    static std::shared_ptr<BarcodeEngineInterface> getBarcodeEngineForTypes(std::vector<BarcodeType> types);
    /// Every type some engine supports.
    static std::set<BarcodeType> getSupportedBarcodeTypes();

private:
    struct EngineKind
    {
        std::function<std::shared_ptr<BarcodeEngineInterface>()> make;
        std::vector<BarcodeType> supported;
    };
    /// The available engines, the one with most symbologies first.
    static const std::vector<EngineKind>& availableEngines();
};
} // namespace barcode
} // namespace wsximaging
