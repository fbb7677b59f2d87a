// Writes a multipart/form-data body (RFC 7578 over RFC 2046) into memory:
// text parameter parts, then one file part, then the closing delimiter.
// Line ends are CR LF. Call in this order, once each: the constructor,
// addParameters (optional), addFile, getResultStream.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <sstream>
#include <string>

class MultipartFormDataFormatter
{
public:
    /// Throws WsxException -31 unless the boundary is 1 to 70 characters of
    /// RFC 2046's boundary alphabet and does not end in a space: it goes into
    /// the reply's Content-Type unquoted.
    explicit MultipartFormDataFormatter(const std::string& boundary);

    /// One part per entry, in ascending name order; names and values unchanged.
    void addParameters(const std::map<std::string, std::string>& parameters);

    /// The file part, named "file", with the file's bytes. Throws WsxException
    /// -15 when the file cannot be opened or read; the body then holds no file part.
    void addFile(const std::string& filePath);

    /// Appends the closing delimiter and hands out the stream, positioned at
    /// the start of the body; the formatter keeps sharing it. The stream keeps
    /// the body alive on its own, also after the formatter is gone.
    std::shared_ptr<std::iostream> getResultStream();

    /// True when `boundary` may delimit a multipart body.
    static bool isValidBoundary(const std::string& boundary);

private:
    std::string m_Boundary;
    std::shared_ptr<std::iostream> m_Stream;
    std::shared_ptr<std::stringbuf> m_Buffer;
};
