#include "WsxService/Scan/ScanException.h"

namespace wsxscanning
{
namespace
{
constexpr long kPlatformCancelled = -9924;
constexpr long kPlatformNoPaper = -9931;
// -9931 has no text of its own in the code table: a record without a
// description still tells the client what happened.
constexpr const char* kStoppedAnswering = "The scanner stopped answering";
} // namespace

std::shared_ptr<ScanException> ErrorConverter::getScanException(const PlatformError* error, ErrorContextFlag context)
{
    if (!error)
        return nullptr;
    if (error->code == kPlatformCancelled)
        return std::make_shared<ScanCancelledException>();
    if (context == FeederEmptyAtScanEnd && error->code == kPlatformNoPaper)
        return std::make_shared<ScanException>(WsxException::OutOfPaper);
    const bool textless = error->code == kPlatformNoPaper && error->description.empty();
    return std::make_shared<ScanException>(static_cast<std::int32_t>(error->code),
                                           textless ? kStoppedAnswering : error->description);
}

void ErrorConverter::throwScanException(const PlatformError* error)
{
    auto converted = getScanException(error, DefaultContext);
    if (converted)
        throw ScanException(*converted);
}
} // namespace wsxscanning
