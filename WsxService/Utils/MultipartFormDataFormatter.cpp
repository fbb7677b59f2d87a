#include "WsxService/Utils/MultipartFormDataFormatter.h"

#include "InternalCommon/WsxException.h"

#include <fstream>
#include <istream>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
// The file is copied through one buffer of this size.
constexpr std::size_t kCopyBlockSize = 1048576;

// A stream that shares its buffer, so that a reply still sending the body
// stays valid after the session has replaced or dropped the formatter.
class SharedBufferStream : public std::iostream
{
public:
    explicit SharedBufferStream(std::shared_ptr<std::stringbuf> buffer)
        : std::iostream(buffer.get()), m_Buffer(std::move(buffer))
    {
    }

private:
    std::shared_ptr<std::stringbuf> m_Buffer;
};
} // namespace

MultipartFormDataFormatter::MultipartFormDataFormatter(const std::string& boundary) : m_Boundary(boundary)
{
    if (!isValidBoundary(boundary))
        throw WsxException(WsxException::InvalidArgument, "boundary");
    m_Buffer = std::make_shared<std::stringbuf>(std::ios::in | std::ios::out | std::ios::binary);
    m_Stream = std::make_shared<SharedBufferStream>(m_Buffer);
}

bool MultipartFormDataFormatter::isValidBoundary(const std::string& boundary)
{
    // bchars of RFC 2046: digits, letters, '()+_,-./:=? and the space, which
    // may not come last.
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ')
        return false;
    for (const char c : boundary)
    {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alphanumeric && std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

void MultipartFormDataFormatter::addParameters(const std::map<std::string, std::string>& parameters)
{
    for (const auto& parameter : parameters)
        *m_Stream << "--" << m_Boundary << "\r\nContent-Disposition: form-data; name=\"" << parameter.first
                  << "\"\r\n\r\n"
                  << parameter.second << "\r\n";
}

void MultipartFormDataFormatter::addFile(const std::string& filePath)
{
    std::ifstream file(filePath, std::ios::binary);
    if (!file)
        throw WsxException(WsxException::ErrorReadingFile);

    const std::streampos partStart = m_Stream->tellp();
    *m_Stream << "--" << m_Boundary
              << "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file\";\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n";

    // Copy until a read yields nothing, so that a failing stream ends the loop.
    std::vector<char> block(kCopyBlockSize);
    while (file)
    {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = file.gcount();
        if (got <= 0)
            break;
        m_Stream->write(block.data(), got);
    }
    if (file.bad())
    {
        // A read error (a folder, an I/O failure): drop the partial part.
        std::string body = m_Buffer->str();
        body.resize(static_cast<std::size_t>(partStart));
        m_Buffer->str(body);
        m_Stream->clear();
        m_Stream->seekp(0, std::ios::end);
        throw WsxException(WsxException::ErrorReadingFile);
    }
}

std::shared_ptr<std::iostream> MultipartFormDataFormatter::getResultStream()
{
    *m_Stream << "\r\n--" << m_Boundary << "--\r\n";
    m_Stream->flush();
    m_Stream->seekg(0, std::ios::beg);
    return m_Stream;
}
