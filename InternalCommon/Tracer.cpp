#include "InternalCommon/Tracer.h"

#include <boost/filesystem.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/console.hpp>
#include <boost/log/utility/setup/file.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>

#include <exception>
#include <iostream>
#include <stdexcept>

namespace logging = boost::log;
namespace keywords = boost::log::keywords;

namespace
{
using LevelType = logging::trivial::severity_level;

// The attribute that "%Severity%" names in the record format.
BOOST_LOG_ATTRIBUTE_KEYWORD(severityAttr, "Severity", LevelType)

LevelType toBoostLevel(Tracer::Severity severity)
{
    return static_cast<LevelType>(static_cast<int>(severity));
}
} // namespace

Tracer& Tracer::getInstance()
{
    // Function-local static: creation is thread-safe without double-checked locking.
    static Tracer* instance = new Tracer(); // never destroyed, records may come during exit
    return *instance;
}

Tracer::Tracer()
{
    logging::register_simple_formatter_factory<LevelType, char>("Severity");
    setMinimumSeverityLevel(trace);
    logging::add_common_attributes();
}

void Tracer::traceEvent(Severity severity, const std::string& message)
{
    if (!m_enabled.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_outputsLock);
        if (!m_hasOutput)
            addConsoleOutputLocked();
    }
    thread_local logging::sources::severity_logger_mt<LevelType> logger;
    logging::record record = logger.open_record(keywords::severity = toBoostLevel(severity));
    if (record)
    {
        logging::record_ostream stream(record);
        stream << message;
        stream.flush();
        logger.push_record(std::move(record));
    }
}

void Tracer::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

bool Tracer::isEnabled() const
{
    return m_enabled;
}

void Tracer::setMinimumSeverityLevel(Severity level)
{
    m_minSeverity = level;
    // A record without a severity attribute does not pass.
    logging::core::get()->set_filter(severityAttr >= toBoostLevel(level));
}

Tracer::Severity Tracer::getCurrentSeverityLevel() const
{
    return m_minSeverity;
}

void Tracer::addLogOutputDirectory(const std::string& folder, std::uintmax_t rotationSize)
{
    boost::system::error_code ec;
    if (!boost::filesystem::is_directory(folder, ec))
        throw std::logic_error("Invalid directory path");

    const std::string canonical = boost::filesystem::canonical(folder, ec).string();
    std::lock_guard<std::mutex> lock(m_outputsLock);
    // The service program and the imaging library both set up the same folder;
    // a second file output there would write every record twice.
    if (!m_folders.insert(ec ? folder : canonical).second)
        return;
    logging::add_file_log(keywords::file_name = folder + "/WsxLog_%y%m%d_%H%M%S%N.log",
                          keywords::rotation_size = rotationSize, keywords::auto_flush = true,
                          keywords::format = m_format);
    m_hasOutput = true;
}

void Tracer::addLogOutputFile(const std::string& filePath)
{
    std::lock_guard<std::mutex> lock(m_outputsLock);
    logging::add_file_log(keywords::file_name = filePath, keywords::auto_flush = true, keywords::format = m_format);
    m_hasOutput = true;
}

void Tracer::setLogOutputConsole()
{
    std::lock_guard<std::mutex> lock(m_outputsLock);
    addConsoleOutputLocked();
}

void Tracer::addConsoleOutputLocked()
{
    logging::add_console_log(std::cout, keywords::format = m_format, keywords::auto_flush = true);
    m_hasOutput = true;
}

void traceSwallowedException(const std::string& action) noexcept
{
    try
    {
        std::string text = action + " failed";
        if (const std::exception_ptr current = std::current_exception())
        {
            try
            {
                std::rethrow_exception(current);
            }
            catch (const std::exception& e)
            {
                text += std::string(": ") + e.what();
            }
            catch (...)
            {
                // Not a std::exception: the action alone says what failed.
            }
        }
        Tracer::getInstance().traceEvent(Tracer::error, text);
    }
    catch (...)
    {
        // Logging itself failed; there is nowhere left to report it.
    }
}

std::string nsError2string(const PlatformError& error)
{
    return "Error code:" + std::to_string(error.code) + "\nDomain: " + error.domain;
}

void logMessage(const std::string& text, const PlatformError* error)
{
    Tracer& tracer = Tracer::getInstance();
    tracer.traceEvent(error ? Tracer::error : Tracer::info, "Scanner: " + text);
    if (error)
        tracer.traceEvent(Tracer::error, "Error: " + nsError2string(*error));
}
