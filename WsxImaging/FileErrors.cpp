#include "WsxImaging/FileErrors.h"

namespace wsximaging
{
WsxException toWsxException(const platform::ImageIOError& error)
{
    using Kind = platform::ImageIOError::Kind;
    switch (error.getKind())
    {
    case Kind::CannotOpen:
        return WsxException(WsxException::ErrorReadingFile, error.what());
    case Kind::TooLarge:
        return WsxException(WsxException::InvalidArgument, error.what());
    case Kind::WriteFailed:
        return WsxException(WsxException::UnknownError, error.what());
    case Kind::NotAnImage:
    case Kind::Corrupt:
    case Kind::Unsupported:
        break;
    }
    return WsxException(WsxException::BadImageFile, error.what());
}
} // namespace wsximaging
