#include "WsxImaging/BarcodeEngines/MaxiCodeReader.h"

namespace wsximaging { namespace barcode {
BarcodeInfos readMaxiCodes(const platform::ImageView&) { return {}; }
} }
