// The library's error for an error of the image file layer, so that every
// reader and writer reports a failure with the same code.
#pragma once

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"

namespace wsximaging
{
/// Unreadable files -15, damaged or unknown data -39, images beyond the
/// decoding limits -31, failed writes -1; the layer's text becomes the
/// details.
WsxException toWsxException(const platform::ImageIOError& error);
} // namespace wsximaging
