#include "InternalCommon/WsxException.h"

#include "InternalCommon/Tracer.h"

const std::map<std::int32_t, std::string>& WsxException::errorMessages()
{
    static const std::map<std::int32_t, std::string> table = {
        {-1, "Unknown error."},
        {-3, "A session is already open. Only one session can be open at a time."},
        {-4, "Invalid session"},
        {-5, "Invalid job."},
        {-6, "Tag not found."},
        {-7, "Driver not loaded."},
        {-8, "Tag type doesn't match specified tag."},
        {-9, "No tag choices available."},
        {-10, "This command cannot be executed while scanning is in progress."},
        {-11, "Invalid filename."},
        {-12, "Scanning canceled."},
        {-13, "The session timed out and has been closed."},
        {-14, "File type or compression type is invalid."},
        {-15, "Error reading file."},
        {-16, "A parameter is out of range."},
        {-17, "This command cannot be executed while another task is in progress."},
        {-19, "Image metadata cannot be saved. Check the metadata folder for write permissions."},
        {-20, "The specified token ID is invalid"},
        {-21, "Paper is jammed in the scanner."},
        {-22, "A double feed was detected."},
        {-23, "The device is out of paper."},
        {-26, "The user has denied Trelvix Skyfold access to the local system."},
        {-28, "The Skyfold Application is in an invalid state."},
        {-29, "This method is not allowed to use with Single page file type."},
        {-31, "Invalid argument passed into the method."},
        {-34, "Trelvix Skyforge requires authentication to work in multi-user environment."},
        {-35, "Invalid operation performed."},
        {-36, "Method is obsolete."},
        {-37, "Input string was not in a correct format."},
        {-38, "Specified tag value is not supported."},
        {-39, "Image file is bad, error in format."},
    };
    return table;
}

WsxException::WsxException(WsxErrorCode code) : m_code(code)
{
    init();
}

WsxException::WsxException(WsxErrorCode code, const std::string& details) : m_code(code), m_details(details)
{
    init();
}

const char* WsxException::what() const noexcept
{
    return m_message.c_str();
}

std::string WsxException::errorCode2Message(WsxErrorCode code) const
{
    std::string message;
    const auto& table = errorMessages();
    auto found = table.find(static_cast<std::int32_t>(code));
    if (found != table.end())
        message = found->second;
    if (!m_details.empty())
        message += " Details: " + m_details;
    return message;
}

void WsxException::init()
{
    m_message = errorCode2Message(m_code);
    Tracer& tracer = Tracer::getInstance();
    tracer.traceEvent(Tracer::error, "Error occured. Error code: " + std::to_string(static_cast<std::int32_t>(m_code)));
    tracer.traceEvent(Tracer::error, "Error message: " + m_message + " " + m_details);
}
