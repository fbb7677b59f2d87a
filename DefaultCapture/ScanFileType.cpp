#include "DefaultCapture/ScanFileType.h"

#include "WsxImaging/WsxImageStorageImpl.h"

namespace wsxscanning
{
std::string scanFileTypeIdentifier(FileType fileType, Compression compression)
{
    std::string typeIdentifier = wsximaging::WsxImageStorageImpl::convertWsxFileType2FileType(fileType);
    wsximaging::WsxImageStorageImpl::checkFormatsSupported(fileType, compression);
    return typeIdentifier;
}
} // namespace wsxscanning
