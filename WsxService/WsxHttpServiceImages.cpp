// Concern: the web API's job and image methods ("createimportjob", "image",
// "getimageid", "getmultipageid", "getimagedatastring",
// "getmultipartformdata") and the handlers of the session resource paths
// (WsxHttpService.cpp routes to them).
#include "InternalCommon/WsxException.h"
#include "WsxService/DTO/CloneSettings.h"
#include "WsxService/ImportBodyReader.h"
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/Result.h"
#include "WsxService/FileReplyBody.h"
#include "WsxService/Session/Session.h"
#include "WsxService/Tasks/DataUrlDecoder.h"
#include "WsxService/Utils/Utils.h"
#include "WsxService/WsxHttpService.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

using wsxcommunication::Result;

namespace
{
// The file at `path`, opened now, as the whole reply with the given media
// type (see WebApiReply.h for the headers that guard it).
FileReply fileReply(const std::string& path, const std::string& contentType)
{
    if (path.empty())
        throw std::runtime_error("Unable to open file: " + std::string(std::strerror(ENOENT)));
    try
    {
        return {std::make_shared<FileReplyBody>(path), contentType};
    }
    catch (const std::system_error& e)
    {
        throw std::runtime_error("Unable to open file: " + std::string(std::strerror(e.code().value())));
    }
}
} // namespace

RouteReply WsxHttpService::createImportJob_handler(const WebRequest& request)
{
    checkSession(request);
    // The body is read as JSON whatever content type it declares, where it
    // lies: the document goes from the request's body into the job's file,
    // so no further copy of it, as text or decoded, is ever held.
    const std::string_view body = request.http->body.view();
    // The memory an import freed stays with the process for the next one (a
    // web page sends page after page); the session's end gives it back.
    const std::string jobId = m_session->startImporting([body](DataUrlDecoder& decoder) {
        return wsxcommunication::ImportBodyReader::read(
            body, [&decoder](const char* text, std::size_t size) { decoder.append(text, size); });
    });
    return m_session->getStatus(jobId);
}

RouteReply WsxHttpService::getImage_handler(const WebRequest& request)
{
    const auto& segments = request.segments;
    std::string jobId;
    std::string imageId;
    if (m_session && segments.size() > 2)
    {
        // Path form: <version>/<session>/<job>/<image>; the session is checked too.
        checkSession(request);
        jobId = segments[segments.size() - 2];
        imageId = segments.back();
    }
    else if (segments.size() == 2 && segments[1] == "image")
    {
        // Method form: image documents are only handed to the session's own caller.
        checkSession(request);
        imageId = getParameter(request, "imageid");
    }
    else
    {
        return NotFound();
    }
    const auto settings = imageParameters(request);
    return fileReply(m_session->getImage(jobId, imageId, settings), settings->m_ImageOutput->getContentType());
}

RouteReply WsxHttpService::getImageId_handler(const WebRequest& request)
{
    requireSession();
    return m_session->getImageId(getParameter(request, "scanjob"), getParameter(request, "imagenumber"),
                                 imageParameters(request));
}

RouteReply WsxHttpService::getMultiPageId_handler(const WebRequest& request)
{
    checkSession(request);
    const std::string ids = getParameter(request, "idlist");
    const int fileType = integerParameter(request, "filetype");
    return m_session->getMultiPageFile(ids, static_cast<FileType>(fileType));
}

RouteReply WsxHttpService::getImageDataString_handler(const WebRequest& request)
{
    checkSession(request);
    const int offset = integerParameter(request, "offset");
    const int size = integerParameter(request, "size");
    const int encoding = integerParameter(request, "encoding");
    return m_session->getImageDataString(getParameter(request, "imageid"), offset, size, encoding);
}

RouteReply WsxHttpService::getMultipartFormData_handler(const WebRequest& request)
{
    checkSession(request);
    const std::string boundary = getParameter(request, "boundary");
    auto stream = m_session->getMultipartFormData(getParameter(request, "imageid"), boundary);
    return BodyReply{"multipart/form-data; boundary=" + boundary,
                     std::string((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>())};
}

RouteReply WsxHttpService::getFiltersConfiguration_handler(const WebRequest& request)
{
    checkSession(request);
    return m_session->getFiltersConfiguration();
}

RouteReply WsxHttpService::getImportedFile_handler(const WebRequest& request)
{
    // <version>/<session>/<job>; the job identifier holds the session's.
    const auto imported = m_session->getImportedFile(request.segments.back());
    return fileReply(imported.second, imported.first);
}

RouteReply WsxHttpService::cloneImage_handler(const WebRequest& request)
{
    checkSession(request);
    const wsxcommunication::CloneSettings settings(requestJson(request));
    return m_session->cloneJobImages(settings);
}

RouteReply WsxHttpService::processImage_handler(const WebRequest& request)
{
    checkSession(request);
    auto settings = std::make_shared<wsxcommunication::FilterSettings>(requestJson(request));
    return m_session->processImage(request.segments[2], request.segments[3], settings);
}
