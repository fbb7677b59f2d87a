#include "Platform/Host/ImageCapture/MainQueue.h"

#include "InternalCommon/Tracer.h"

#include <glib.h>

#include <exception>

namespace platform
{
namespace
{
gboolean runReport(gpointer data)
{
    auto* report = static_cast<std::function<void()>*>(data);
    try
    {
        (*report)();
    }
    catch (const std::exception& e)
    {
        Tracer::getInstance().traceEvent(Tracer::error, std::string("Scanner report failed: ") + e.what());
    }
    catch (...)
    {
        Tracer::getInstance().traceEvent(Tracer::error, "Scanner report failed");
    }
    return G_SOURCE_REMOVE;
}

void destroyReport(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}
} // namespace

void deliverOnMain(std::function<void()> report)
{
    auto* heapReport = new std::function<void()>(std::move(report));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runReport, heapReport, destroyReport);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}
} // namespace platform
