// Process-wide start-up and shutdown of the agent.
#pragma once

#include "InternalCommon/Tracer.h"
#include "WsxService/WsxHttpService.h"
#include "WsxService/WsxHttpsService.h"

#include <array>
#include <memory>
#include <string>

extern std::unique_ptr<WsxHttpService> g_httpWsx;
extern std::unique_ptr<WsxHttpsService> g_httpsWsx;

namespace Wsx
{
// Handlers, settings, tracer, then both web services on their first free ports.
void Initialize(const std::string& version);
// Closes both listeners (each only if it was opened).
void Shutdown();
// Destroys both services (and with them their sessions and session folders).
void ReleaseServices();

template <typename Service>
std::unique_ptr<Service> CreateService(const std::string& version, const std::string& baseUrl, const std::string& port);

template <typename Service, std::size_t PortCount>
std::unique_ptr<Service> CreateAndStartService(const std::string& version, const std::string& baseUrl,
                                               const std::array<std::string, PortCount>& ports);
} // namespace Wsx

void InitializeEnvironmentSettings();
void initTracer(const std::string& logFolder, bool enabled, Tracer::Severity minSeverity);

// SIGINT/SIGTERM arrive through the main loop: "SIGNAL occured: N", then an
// orderly shutdown. Crash signals are logged once and re-raised.
void signalHandler(int signalNumber);
void terminateHandler();
