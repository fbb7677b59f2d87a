// Concern: the web API's scanner methods: the scanner list, loading and
// unloading, scan jobs, tags, scanner settings and the settings window.
#include "WsxService/DTO/JobResult.h"
#include "WsxService/DTO/Result.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Scan/Tag.h"
#include "WsxService/Session/Session.h"
#include "WsxService/WsxHttpService.h"

#include <cpprest/base_uri.h>

using wsxcommunication::Result;

RouteReply WsxHttpService::getScannerList_handler(const WebRequest& request)
{
    checkSession(request);
    std::string version = request.segments[0];
    for (auto& c : version)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return version == "v1" ? m_session->getScannerListV1() : m_session->getScannerList();
}

RouteReply WsxHttpService::loadScanner_handler(const WebRequest& request)
{
    checkSession(request);
    const std::string option = getParameter(request, "loadscanneroption");
    return m_session->selectScanner(
        static_cast<Session::LoadScannerOption>(option.empty() ? Session::ShowDriverList : std::stoi(option)));
}

RouteReply WsxHttpService::loadScannerByName_handler(const WebRequest& request)
{
    checkSession(request);
    return m_session->loadScanner(web::uri::decode(getParameter(request, "scannername")));
}

RouteReply WsxHttpService::createScanJob_handler(const WebRequest& request)
{
    checkSession(request);
    const int pages = integerParameter(request, "pages");
    const int fileType = integerParameter(request, "filetype");
    const int compression = integerParameter(request, "compression");
    const std::string jobId =
        m_session->startScanning(pages, static_cast<FileType>(fileType), static_cast<Compression>(compression));
    auto reply = std::make_shared<wsxcommunication::JobResult>();
    reply->m_TokenID = jobId;
    return reply;
}

RouteReply WsxHttpService::getTag_handler(const WebRequest& request)
{
    checkSession(request);
    return m_session->getTag(integerParameter(request, "tagid"));
}

RouteReply WsxHttpService::setTag_handler(const WebRequest& request, wsxscanning::TagType type, std::int32_t value,
                                          std::int32_t denominator, const std::string& text)
{
    checkSession(request);
    const int number = integerParameter(request, "tagid");
    auto tag = std::make_shared<wsxscanning::Tag>(number, type);
    tag->setTagValue(std::make_shared<wsxscanning::TagValue>(value, denominator, text));
    return m_session->setTag(tag);
}

RouteReply WsxHttpService::setTagIntegerValue_handler(const WebRequest& request)
{
    const int value = integerParameter(request, "value");
    return setTag_handler(request, wsxscanning::TagType::Integer, value, 1, "");
}

RouteReply WsxHttpService::setTagRationalValue_handler(const WebRequest& request)
{
    const int numerator = integerParameter(request, "numerator");
    const int denominator = integerParameter(request, "denominator");
    return setTag_handler(request, wsxscanning::TagType::Rational, numerator, denominator, "");
}

RouteReply WsxHttpService::setTagStringValue_handler(const WebRequest& request)
{
    return setTag_handler(request, wsxscanning::TagType::String, 0, 1, getParameter(request, "value"));
}

RouteReply WsxHttpService::getScannerSettings_handler(const WebRequest& request)
{
    checkSession(request);
    return m_session->getScannerSettings();
}

RouteReply WsxHttpService::setScannerSettings_handler(const WebRequest& request)
{
    const std::string id = checkSession(request);
    const int option = integerParameter(request, "option");
    m_session->setScannerSettings(static_cast<Session::SetScannerSettingsOption>(option),
                                  getParameter(request, "settings"));
    auto reply = std::make_shared<Result>();
    reply->m_SessionID = id;
    return reply;
}

RouteReply WsxHttpService::showScannerUI_handler(const WebRequest& request)
{
    checkSession(request);
    return m_session->getStatus(m_session->showScannerConfigDialog());
}

RouteReply WsxHttpService::unloadScanner_handler(const WebRequest& request)
{
    checkSession(request);
    return m_session->unloadScanner();
}
