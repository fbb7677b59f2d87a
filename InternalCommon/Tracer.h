// Process-wide log of the service program and the imaging library.
//
// Records go through Boost.Log to rotating files in the application data
// folder ("WsxLog_%y%m%d_%H%M%S%N.log"), or to standard output when tracing is
// on and no output was added. Both deliverables compile this class; on Linux
// the dynamic linker binds both to one instance, and a folder that already has
// a file output is not added twice, so every record is written once.
#pragma once

#include "WsxImaging/ImagingApi.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

class WSX_IMAGING_API Tracer
{
public:
    enum Severity
    {
        trace = 0,
        debug = 1,
        info = 2,
        warning = 3,
        error = 4,
        fatal = 5
    };

    static Tracer& getInstance();

    void traceEvent(Severity severity, const std::string& message);

    void setEnabled(bool enabled);
    bool isEnabled() const;

    void setMinimumSeverityLevel(Severity level);
    Severity getCurrentSeverityLevel() const;

    // Rotating file output in `folder`; throws std::logic_error("Invalid
    // directory path") when the folder is not an existing directory.
    void addLogOutputDirectory(const std::string& folder, std::uintmax_t rotationSize);
    // One file at `filePath`, never rotated, flushed after every record.
    void addLogOutputFile(const std::string& filePath);
    void setLogOutputConsole();

    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

private:
    Tracer();
    void addConsoleOutputLocked();

    mutable std::mutex m_outputsLock;
    std::atomic<bool> m_enabled{false};
    bool m_hasOutput = false;
    const std::string m_format = "[%Severity%]\t[%TimeStamp%]: %Message%";
    std::atomic<Severity> m_minSeverity{trace};
    std::set<std::string> m_folders;
};

// For catch blocks that must swallow a failure (destructors never throw):
// logs "<action> failed: <the exception's text>" at error severity, or
// "<action> failed" when nothing is being handled or it is no
// std::exception. Never throws.
WSX_IMAGING_API void traceSwallowedException(const std::string& action) noexcept;

// Platform error record carried by the capture layer's trace calls.
struct PlatformError
{
    long code = 0;
    std::string domain;
    std::string description;
};

// The capture layer's trace call: "Scanner: " + text at info, or at error
// followed by "Error: " and the error when one is given.
WSX_IMAGING_API void logMessage(const std::string& text, const PlatformError* error = nullptr);
WSX_IMAGING_API std::string nsError2string(const PlatformError& error);
