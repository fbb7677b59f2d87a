// Concern: reading one HTTP/1.1 request from the bytes of a connection, by
// the message rules of RFC 9112, within the listener's limits. It does no
// I/O: the connection hands it what it has read and reads more when told.
//
// The head (request line and header fields up to and with the empty line)
// may take `maxHeadBytes` exactly, however the bytes arrive; field
// values are stored as they come, of any length within that. The request
// line is followed as it arrives: bytes that cannot begin one ("method SP
// target SP HTTP/d.d", such as a TLS handshake sent to the plain port) are
// refused at once (400) instead of waiting for a line end that never comes.
// Then the head is checked and the body's framing chosen:
//   - a Transfer-Encoding whose last coding is not "chunked", that names
//     "chunked" twice, or on an HTTP/1.0 request: 400 (the length of the
//     body cannot be known, so the connection closes); chunked after another
//     coding: 501, as the agent decodes none;
//   - no Host field on an HTTP/1.1 request, more than one, or one that is no
//     host name: 400;
//   - a target that is neither a path ("/..."), an absolute URI ("http://..."),
//     nor "*" for OPTIONS: 400;
//   - a version other than HTTP/1.0 and HTTP/1.1: 505;
//   - Content-Length and Transfer-Encoding together, or Content-Lengths that
//     differ: 400; a length above `maxBodyBytes`: 413.
// A body of a declared length is read by the connection straight into its
// room; a chunked body passes through readChunked(), which counts it against
// the limit as it arrives.
#pragma once

#include "WsxService/HttpMessage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class HttpRequestReader
{
public:
    enum class Step
    {
        needMore, ///< give it more bytes
        done,     ///< the head (or the chunked body) is complete
        refused,  ///< see refusal(); the connection answers it and closes
    };
    enum class Framing
    {
        none,
        length,
        chunked,
    };
    struct Refusal
    {
        unsigned status = 400;
        std::string text;
    };

    HttpRequestReader(std::size_t maxHeadBytes, std::size_t maxBodyBytes);
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader&) = delete;
    HttpRequestReader& operator=(const HttpRequestReader&) = delete;

    /// Reads the head from the start of `data`, of which `used` bytes are
    /// then taken (empty lines before a request count as taken at once; the
    /// head only once it is complete).
    Step readHead(const char* data, std::size_t size, std::size_t& used);

    /// After the head: the body's framing and, for Framing::length, its length.
    Framing framing() const { return m_framing; }
    std::uint64_t contentLength() const { return m_contentLength; }
    /// Whether the connection may carry another request after this one.
    bool keepAlive() const;
    /// An HTTP/1.1 request asking for "100 Continue" before it sends its body
    /// (an HTTP/1.0 request's expectation is ignored).
    bool expectsContinue() const;

    /// Reads the chunked body from the start of `data` into the request's
    /// body, whose capacity must hold `size` more bytes; `used` bytes are
    /// taken. Trailer fields are read and dropped; a chunk header or a
    /// trailer longer than a head may be is refused (400).
    Step readChunked(const char* data, std::size_t size, std::size_t& used);

    HttpRequest& request() { return *m_request; }
    std::unique_ptr<HttpRequest> takeRequest() { return std::move(m_request); }
    const Refusal& refusal() const { return m_refusal; }

private:
    class Parser;
    /// Follows the request line as its bytes arrive, each byte once.
    class RequestLineCheck
    {
    public:
        /// False once `line` (all bytes of the head so far) cannot begin
        /// an HTTP request line.
        bool follows(const char* line, std::size_t size);

    private:
        enum class Part
        {
            method,
            target,
            version,
            ended,
        };
        Part m_part = Part::method;
        std::size_t m_partBytes = 0;
        std::size_t m_checked = 0;
    };
    Step refuse(unsigned status, std::string text);

    const std::size_t m_maxHeadBytes;
    const std::size_t m_maxBodyBytes;
    std::unique_ptr<HttpRequest> m_request;
    std::unique_ptr<Parser> m_parser;
    // Bytes at the start of the unread data known to hold no end of the head.
    std::size_t m_scanned = 0;
    RequestLineCheck m_requestLine;
    Framing m_framing = Framing::none;
    std::uint64_t m_contentLength = 0;
    Refusal m_refusal;
};
