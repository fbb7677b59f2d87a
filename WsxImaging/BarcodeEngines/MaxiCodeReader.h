// Reads MaxiCode symbols: bullseyes found on the page, the module grid laid
// over each and read, the codewords corrected and decoded.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"
#include "WsxImaging/BarcodeEngines/BarcodeInfo.h"

namespace wsximaging
{
namespace barcode
{
/// Every MaxiCode symbol in `page` (a Gray8 view, any size), each as a
/// BarcodeInfo of type BarcodeTypeMaxiCode with its text, position, size and
/// orientation in the view's pixels, as the engine reports other symbols.
BarcodeInfos readMaxiCodes(const platform::ImageView& page);
} // namespace barcode
} // namespace wsximaging
