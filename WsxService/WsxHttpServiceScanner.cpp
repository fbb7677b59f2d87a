// The web API's scanner methods.
#include "WsxService/DTO/JobResult.h"
#include "WsxService/DTO/Result.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Scan/Tag.h"
#include "WsxService/Session/Session.h"
#include "WsxService/WsxHttpService.h"

using namespace web::http;
using wsxcommunication::Result;

void WsxHttpService::registerScannerMethods()
{
    m_methods["getscannerlist"] = &WsxHttpService::getScannerList_handler;
    m_methods["loadscanner"] = &WsxHttpService::loadScanner_handler;
    m_methods["loadscannerbyname"] = &WsxHttpService::loadScannerByName_handler;
    m_methods["createscanjob"] = &WsxHttpService::createScanJob_handler;
    m_methods["gettag"] = &WsxHttpService::getTag_handler;
    m_methods["settagintegervalue"] = &WsxHttpService::setTagIntegerValue_handler;
    m_methods["settagrationalvalue"] = &WsxHttpService::setTagRationalValue_handler;
    m_methods["settagstringvalue"] = &WsxHttpService::setTagStringValue_handler;
    m_methods["getscannersettings"] = &WsxHttpService::getScannerSettings_handler;
    m_methods["setscannersettings"] = &WsxHttpService::setScannerSettings_handler;
    m_methods["showscannerui"] = &WsxHttpService::showScannerUI_handler;
    m_methods["unloadscanner"] = &WsxHttpService::unloadScanner_handler;
}

std::shared_ptr<Result> WsxHttpService::getScannerList_handler(http_request request, http_response)
{
    checkSession(request);
    std::string version = requestPathSegments(request)[0];
    for (auto& c : version)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return version == "v1" ? m_session->getScannerListV1() : m_session->getScannerList();
}

std::shared_ptr<Result> WsxHttpService::loadScanner_handler(http_request request, http_response)
{
    checkSession(request);
    const std::string option = getParameter(request, "loadscanneroption");
    return m_session->selectScanner(
        static_cast<Session::LoadScannerOption>(option.empty() ? Session::ShowDriverList : std::stoi(option)));
}

std::shared_ptr<Result> WsxHttpService::loadScannerByName_handler(http_request request, http_response)
{
    checkSession(request);
    return m_session->loadScanner(web::uri::decode(getParameter(request, "scannername")));
}

std::shared_ptr<Result> WsxHttpService::createScanJob_handler(http_request request, http_response)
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

std::shared_ptr<Result> WsxHttpService::getTag_handler(http_request request, http_response)
{
    checkSession(request);
    return m_session->getTag(integerParameter(request, "tagid"));
}

std::shared_ptr<Result> WsxHttpService::setTag_handler(http_request request, wsxscanning::TagType type,
                                                       std::int32_t value, std::int32_t denominator,
                                                       const std::string& text)
{
    checkSession(request);
    const int number = integerParameter(request, "tagid");
    auto tag = std::make_shared<wsxscanning::Tag>(number, type);
    tag->setTagValue(std::make_shared<wsxscanning::TagValue>(value, denominator, text));
    return m_session->setTag(tag);
}

std::shared_ptr<Result> WsxHttpService::setTagIntegerValue_handler(http_request request, http_response)
{
    const int value = integerParameter(request, "value");
    return setTag_handler(request, wsxscanning::TagType::Integer, value, 1, "");
}

std::shared_ptr<Result> WsxHttpService::setTagRationalValue_handler(http_request request, http_response)
{
    const int numerator = integerParameter(request, "numerator");
    const int denominator = integerParameter(request, "denominator");
    return setTag_handler(request, wsxscanning::TagType::Rational, numerator, denominator, "");
}

std::shared_ptr<Result> WsxHttpService::setTagStringValue_handler(http_request request, http_response)
{
    return setTag_handler(request, wsxscanning::TagType::String, 0, 1, getParameter(request, "value"));
}

std::shared_ptr<Result> WsxHttpService::getScannerSettings_handler(http_request request, http_response)
{
    checkSession(request);
    return m_session->getScannerSettings();
}

std::shared_ptr<Result> WsxHttpService::setScannerSettings_handler(http_request request, http_response)
{
    const std::string id = checkSession(request);
    const int option = integerParameter(request, "option");
    m_session->setScannerSettings(static_cast<Session::SetScannerSettingsOption>(option),
                                  getParameter(request, "settings"));
    auto reply = std::make_shared<Result>();
    reply->m_SessionID = id;
    return reply;
}

std::shared_ptr<Result> WsxHttpService::showScannerUI_handler(http_request request, http_response)
{
    checkSession(request);
    return m_session->getStatus(m_session->showScannerConfigDialog());
}

std::shared_ptr<Result> WsxHttpService::unloadScanner_handler(http_request request, http_response)
{
    checkSession(request);
    return m_session->unloadScanner();
}
