#include "WsxService/Scan/ScanException.h"

namespace wsxscanning
{
namespace
{
constexpr long kPlatformCancelled = -9924;
constexpr long kPlatformNoPaper = -9931;
} // namespace

std::shared_ptr<ScanException> ErrorConverter::getScanException(const PlatformError* error, ErrorContextFlag context)
{
    if (!error)
        return nullptr;
    if (error->code == kPlatformCancelled)
        return std::make_shared<ScanCancelledException>();
    if (context == FeederEmptyAtScanEnd && error->code == kPlatformNoPaper)
        return std::make_shared<ScanException>(WsxException::OutOfPaper);
    return std::make_shared<ScanException>(static_cast<std::int32_t>(error->code), error->description);
}

void ErrorConverter::throwScanException(const PlatformError* error)
{
    auto converted = getScanException(error, DefaultContext);
    if (converted)
        throw ScanException(*converted);
}
} // namespace wsxscanning
