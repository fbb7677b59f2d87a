#include "WsxImaging/BarcodeEngines/BarcodeEngineInterface.h"

#include <algorithm>

namespace wsximaging
{
namespace barcode
{
bool BarcodeEngineInterface::isSymbologySupported(BarcodeType type)
{
    const std::vector<BarcodeType> supported = getSupportedSymbologies();
    return std::find(supported.begin(), supported.end(), type) != supported.end();
}
} // namespace barcode
} // namespace wsximaging
