#include "WsxImaging/InitTracer.h"

namespace wsximaging
{
void initTracer(const std::string& logFolder, bool enabled, Tracer::Severity minSeverity)
{
    Tracer& tracer = Tracer::getInstance();
    tracer.addLogOutputDirectory(logFolder, 5242880);
    tracer.setEnabled(enabled);
    tracer.setMinimumSeverityLevel(minSeverity);
}
} // namespace wsximaging
