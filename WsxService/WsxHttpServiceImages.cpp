// The web API's job and image methods and the session resource paths.
#include "WsxService/DTO/CloneSettings.h"
#include "WsxService/DTO/FileDataReader.h"
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/DTO/Result.h"
#include "WsxService/FileReplyBody.h"
#include "InternalCommon/WsxException.h"
#include "WsxService/Session/Session.h"
#include "WsxService/Tasks/DataUrlDecoder.h"
#include "WsxService/Utils/Utils.h"
#include "WsxService/WsxHttpService.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <fstream>
#include <iterator>

using namespace web::http;
using wsxcommunication::Result;

namespace
{
// The file, opened for reading as a stream, as the response body with the
// given media type (kept even when empty), no content sniffing by the browser
// and a sandbox, so that a file of an active type (an imported "text/html")
// runs no script from the agent's origin. The listener sends the stream in
// large blocks as it reads it.
void setFileBody(http_response& response, const std::string& path, const std::string& contentType)
{
    if (path.empty())
        throw std::runtime_error("Unable to open file: " + std::string(std::strerror(ENOENT)));
    concurrency::streams::istream stream;
    try
    {
        stream = FileReplyBuffer::openStream(path);
    }
    catch (const std::system_error& e)
    {
        throw std::runtime_error("Unable to open file: " + std::string(std::strerror(e.code().value())));
    }
    response.headers().add(header_names::content_type, contentType);
    response.headers().add("X-Content-Type-Options", "nosniff");
    response.headers().add("Content-Security-Policy", "sandbox");
    response.headers().set_content_length(stream.streambuf().size());
    response._get_impl()->set_instream(stream);
}

// The request's body as JSON. The listener hands over complete requests, so it
// is parsed here and now, with no task continuation left behind.
web::json::value requestJson(const http_request& request, bool ignoreContentType)
{
    return request._get_impl()->_extract_json(ignoreContentType);
}
} // namespace

void WsxHttpService::registerImageMethods()
{
    m_methods["createimportjob"] = &WsxHttpService::createImportJob_handler;
    m_methods["image"] = &WsxHttpService::getImage_handler;
    m_methods["getimageid"] = &WsxHttpService::getImageId_handler;
    m_methods["getmultipageid"] = &WsxHttpService::getMultiPageId_handler;
    m_methods["getimagedatastring"] = &WsxHttpService::getImageDataString_handler;
    m_methods["getmultipartformdata"] = &WsxHttpService::getMultipartFormData_handler;
}

std::shared_ptr<Result> WsxHttpService::createImportJob_handler(http_request request, http_response)
{
    checkSession(request);
    // The body is read as JSON whatever content type it declares, and as a
    // stream: the document goes straight from the request into the job's
    // file, so no copy of it, as text or decoded, is ever held.
    auto body = request.body().streambuf();
    const wsxcommunication::FileDataReader::Source read = [&body](char* buffer, std::size_t capacity) {
        return body.getn(reinterpret_cast<std::uint8_t*>(buffer), capacity).get();
    };
    std::string jobId;
    try
    {
        jobId = m_session->startImporting([&read](DataUrlDecoder& decoder) {
            return wsxcommunication::FileDataReader::read(
                read, [&decoder](const char* text, std::size_t size) { decoder.append(text, size); });
        });
    }
    catch (...)
    {
        wsxutils::releaseFreedMemory();
        throw;
    }
    wsxutils::releaseFreedMemory();
    return m_session->getStatus(jobId);
}

std::shared_ptr<Result> WsxHttpService::getImage_handler(http_request request, http_response response)
{
    response.set_status_code(status_codes::OK);
    try
    {
        const auto segments = requestPathSegments(request);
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
            m_requestAnswered = true;
            request.reply(http_response(status_codes::NotFound)).wait();
            return nullptr;
        }
        const auto settings = imageParameters(request);
        const std::string path = m_session->getImage(jobId, imageId, settings);
        setFileBody(response, path, settings->m_ImageOutput->getContentType());
        return nullptr;
    }
    catch (...)
    {
        response.set_status_code(status_codes::InternalError);
        throw;
    }
}

std::shared_ptr<Result> WsxHttpService::getImageId_handler(http_request request, http_response)
{
    requireSession();
    return m_session->getImageId(getParameter(request, "scanjob"), getParameter(request, "imagenumber"),
                                 imageParameters(request));
}

std::shared_ptr<Result> WsxHttpService::getMultiPageId_handler(http_request request, http_response)
{
    checkSession(request);
    const std::string ids = getParameter(request, "idlist");
    const int fileType = integerParameter(request, "filetype");
    return m_session->getMultiPageFile(ids, static_cast<FileType>(fileType));
}

std::shared_ptr<Result> WsxHttpService::getImageDataString_handler(http_request request, http_response)
{
    checkSession(request);
    const int offset = integerParameter(request, "offset");
    const int size = integerParameter(request, "size");
    const int encoding = integerParameter(request, "encoding");
    return m_session->getImageDataString(getParameter(request, "imageid"), offset, size, encoding);
}

std::shared_ptr<Result> WsxHttpService::getMultipartFormData_handler(http_request request, http_response response)
{
    checkSession(request);
    const std::string boundary = getParameter(request, "boundary");
    auto stream = m_session->getMultipartFormData(getParameter(request, "imageid"), boundary);
    std::vector<unsigned char> body((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
    response.headers().add(header_names::content_type, "multipart/form-data; boundary=" + boundary);
    response.set_body(std::move(body));
    return nullptr;
}

std::shared_ptr<Result> WsxHttpService::getFiltersConfiguration_handler(http_request request, http_response)
{
    checkSession(request);
    return m_session->getFiltersConfiguration();
}

std::shared_ptr<Result> WsxHttpService::getImportedFile_handler(http_request request, http_response response)
{
    response.set_status_code(status_codes::OK);
    try
    {
        // <version>/<session>/<job>; the job identifier holds the session's.
        const auto imported = m_session->getImportedFile(requestPathSegments(request).back());
        setFileBody(response, imported.second, imported.first);
        return nullptr;
    }
    catch (...)
    {
        response.set_status_code(status_codes::InternalError);
        throw;
    }
}

std::shared_ptr<Result> WsxHttpService::cloneImage_handler(http_request request, http_response)
{
    checkSession(request);
    const wsxcommunication::CloneSettings settings(requestJson(request, false));
    return m_session->cloneJobImages(settings);
}

std::shared_ptr<Result> WsxHttpService::processImage_handler(http_request request, http_response)
{
    checkSession(request);
    const auto segments = requestPathSegments(request);
    auto settings = std::make_shared<wsxcommunication::FilterSettings>(requestJson(request, false));
    return m_session->processImage(segments[2], segments[3], settings);
}
