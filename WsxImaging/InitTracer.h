// Logging set-up of the imaging library.
#pragma once

#include "InternalCommon/Tracer.h"
#include "WsxImaging/ImagingApi.h"

#include <string>

namespace wsximaging
{
// Rotating file output in `logFolder` (5242880 bytes a file), the enabled flag
// and the minimum severity, on the library's tracer. Adding the folder the
// service program already logs to adds no second output.
WSX_IMAGING_API void initTracer(const std::string& logFolder, bool enabled, Tracer::Severity minSeverity);
} // namespace wsximaging
