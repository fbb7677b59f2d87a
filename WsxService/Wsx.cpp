#include "WsxService/Wsx.h"

#include "WsxService/Configuration.h"
#include "InternalCommon/WsxException.h"
#include "Platform/Host/App/MainLoop.h"
#include "Platform/Host/Ui/DesktopSession.h"
#include "WsxService/Tasks/TaskThreads.h"
#include "WsxService/Utils/AppSettings.h"
#include "WsxImaging/InitTracer.h"

#include <boost/system/system_error.hpp>
#include <cpprest/uri_builder.h>

#include <atomic>
#include <csignal>
#include <exception>

std::unique_ptr<WsxHttpService> g_httpWsx;
std::unique_ptr<WsxHttpsService> g_httpsWsx;

namespace
{
constexpr std::uintmax_t kLogRotationSize = 5242880;

std::atomic<bool> g_crashing{false};

void crashSignalHandler(int signalNumber)
{
    // Restore the default action first, so that a fault inside the trace
    // below, or the re-raise, ends the process with the signal's usual effect.
    std::signal(signalNumber, SIG_DFL);
    if (!g_crashing.exchange(true))
        Tracer::getInstance().traceEvent(Tracer::fatal, "SIGNAL occured: " + std::to_string(signalNumber));
    std::raise(signalNumber);
}

void installCrashHandler(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = crashSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signalNumber, &action, nullptr);
}
} // namespace

void signalHandler(int signalNumber)
{
    // Runs on the main loop (SIGINT, SIGTERM): it may trace and shut down in order.
    Tracer& tracer = Tracer::getInstance();
    tracer.traceEvent(Tracer::fatal, "SIGNAL occured: " + std::to_string(signalNumber));
    tracer.traceEvent(Tracer::fatal, "Terminated due to unknown exception");
    platform::MainLoop::quit();
}

void terminateHandler()
{
    Tracer& tracer = Tracer::getInstance();
    if (std::exception_ptr pending = std::current_exception())
    {
        try
        {
            std::rethrow_exception(pending);
        }
        catch (const std::exception& e)
        {
            tracer.traceEvent(Tracer::fatal, std::string("Terminated due to exception: ") + e.what());
        }
        catch (...)
        {
            tracer.traceEvent(Tracer::fatal, "Terminated due to unknown exception");
        }
    }
    else
    {
        tracer.traceEvent(Tracer::fatal, "Terminated due to unknown exception");
    }
    std::abort();
}

void initTracer(const std::string& logFolder, bool enabled, Tracer::Severity minSeverity)
{
    Tracer& tracer = Tracer::getInstance();
    tracer.addLogOutputDirectory(logFolder, kLogRotationSize);
    tracer.setEnabled(enabled);
    tracer.setMinimumSeverityLevel(minSeverity);
    wsximaging::initTracer(logFolder, enabled, minSeverity);
}

void InitializeEnvironmentSettings()
{
    installCrashHandler(SIGFPE);
    installCrashHandler(SIGILL);
    platform::MainLoop::onTerminationSignal(signalHandler);
    installCrashHandler(SIGSEGV);
    std::set_terminate(terminateHandler);

    const std::string folder = Configuration::getAppDataFolder();
    wsxutils::AppSettings::initialize(folder + "/settings.dat");
    wsxutils::AppSettings& settings = wsxutils::AppSettings::getInstance();
    try
    {
        const bool enabled = settings.getTraceEnabled();
        const Tracer::Severity severity = settings.getTraceMinSeverityLevel();
        initTracer(folder, enabled, severity);
    }
    catch (const WsxException& e)
    {
        if (e.getErrorCode() == WsxException::ErrorReadingFile)
        {
            settings.setTraceEnabled(false);
            settings.setTraceMinSeverityLevel(Tracer::error);
        }
    }
}

namespace Wsx
{
template <typename Service>
std::unique_ptr<Service> CreateService(const std::string& version, const std::string& baseUrl, const std::string& port)
{
    web::uri_builder builder(utility::conversions::to_string_t(baseUrl + ":" + port));
    builder.append_path("scanservice");
    return std::make_unique<Service>(utility::conversions::to_utf8string(builder.to_string()), version);
}

template <typename Service, std::size_t PortCount>
std::unique_ptr<Service> CreateAndStartService(const std::string& version, const std::string& baseUrl,
                                               const std::array<std::string, PortCount>& ports)
{
    Tracer& tracer = Tracer::getInstance();
    std::unique_ptr<Service> service;
    for (std::size_t i = 0; i < PortCount; ++i)
    {
        service = CreateService<Service>(version, baseUrl, ports[i]);
        try
        {
            service->Open();
            tracer.traceEvent(Tracer::info, "Listening for requests at: " + service->GetUrl());
            return service;
        }
        catch (const boost::system::system_error& e)
        {
            if (e.code() != boost::system::errc::address_in_use)
                throw;
            tracer.traceEvent(Tracer::warning, "Failed to open service at: " + service->GetUrl());
            if (i + 1 == PortCount)
                tracer.traceEvent(Tracer::error, "Unable to find vacant ports");
        }
    }
    return service;
}

void Initialize(const std::string& version)
{
    InitializeEnvironmentSettings();
    Tracer& tracer = Tracer::getInstance();
    try
    {
        tracer.traceEvent(Tracer::info, "Starting HttpService");
        g_httpWsx = CreateAndStartService<WsxHttpService, 3>(version, "http://127.0.0.1", {"49732", "49733", "49734"});
        tracer.traceEvent(Tracer::info, "Starting HttpsService");
        g_httpsWsx =
            CreateAndStartService<WsxHttpsService, 3>(version, "https://127.0.0.1", {"49735", "49736", "49737"});
    }
    catch (const std::exception& e)
    {
        tracer.traceEvent(Tracer::fatal, std::string("Fatal exception occured: ") + e.what());
        Shutdown();
        std::terminate();
    }
    catch (...)
    {
        tracer.traceEvent(Tracer::fatal, "Fatal exception occured");
        Shutdown();
        std::terminate();
    }
}

void Shutdown()
{
    // Long work in progress (page splitting) ends first, so that the
    // endpoints' workers finish their requests and the listeners close promptly.
    TaskThreads::requestStop();
    // A prompt still waiting for the user must not hold its task's thread.
    platform::ui::closeDesktop();
    if (g_httpWsx)
        g_httpWsx->Close();
    if (g_httpsWsx)
        g_httpsWsx->Close();
}

void ReleaseServices()
{
    g_httpWsx.reset();
    g_httpsWsx.reset();
}
} // namespace Wsx
