#include "WsxService/HttpRequestReader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace
{
using string_view = beast::string_view;

std::vector<std::string> listItems(const std::string& list)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size())
    {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && (list[first] == ' ' || list[first] == '\t'))
            ++first;
        while (last > first && (list[last - 1] == ' ' || list[last - 1] == '\t'))
            --last;
        if (last > first)
            items.push_back(list.substr(first, last - first));
        start = end + 1;
    }
    return items;
}

// Whether `c` is one of `set`; unlike std::strchr, never the NUL that ends it.
bool isOneOf(unsigned char c, string_view set)
{
    return set.find(static_cast<char>(c)) != string_view::npos;
}

// uri-host [":" port]: a registered name, an IPv4 address or an IP literal.
bool isHostValue(const std::string& value)
{
    for (unsigned char c : value)
        if (!std::isalnum(c) && !isOneOf(c, "-._~!$&'()*+,;=%:[]"))
            return false;
    return true;
}

// A request line that ends in a well-formed HTTP version other than 1.0
// and 1.1 (the parser refuses those and a malformed version alike).
bool isOtherVersion(string_view head)
{
    string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const string_view version = line.substr(line.rfind(' ') + 1);
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
           std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
           std::isdigit(static_cast<unsigned char>(version[7])) && version != "HTTP/1.0" && version != "HTTP/1.1";
}

// A byte of a token (RFC 9110 tchar), of which a method is made.
bool isTokenByte(unsigned char c)
{
    return std::isalnum(c) || isOneOf(c, "!#$%&'*+-.^_`|~");
}

bool startsWithNoCase(const std::string& text, string_view prefix)
{
    return text.size() >= prefix.size() && beast::iequals(string_view(text.data(), prefix.size()), prefix);
}
} // namespace

// Beast's parser of the request's syntax, storing what it reads into our
// request: fields of any length, the chunks of a chunked body into its room.
class HttpRequestReader::Parser : public bhttp::basic_parser<true>
{
public:
    explicit Parser(HttpRequest& request) : m_request(request) {}

private:
    void on_request_impl(bhttp::verb, string_view method, string_view target, int version, beast::error_code&) override
    {
        m_request.method = std::string(method);
        m_request.target = std::string(target);
        m_request.version = static_cast<unsigned>(version);
    }
    void on_response_impl(int, string_view, int, beast::error_code&) override {}
    void on_field_impl(bhttp::field, string_view name, string_view value, beast::error_code&) override
    {
        // Trailer fields of a chunked body come here too; they are dropped.
        if (!m_headDone)
            m_request.fields.add(std::string(name), std::string(value));
    }
    void on_header_impl(beast::error_code&) override { m_headDone = true; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(string_view body, beast::error_code& ec) override { return keep(body, ec); }
    void on_chunk_header_impl(std::uint64_t, string_view, beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, beast::error_code& ec) override
    {
        return keep(body, ec);
    }
    void on_finish_impl(beast::error_code&) override {}

    std::size_t keep(string_view bytes, beast::error_code& ec)
    {
        RequestBody& body = m_request.body;
        if (bytes.size() > body.capacity() - body.size())
        {
            ec = make_error_code(boost::system::errc::no_buffer_space);
            return 0;
        }
        body.append(bytes.data(), bytes.size());
        return bytes.size();
    }

    HttpRequest& m_request;
    bool m_headDone = false;
};

HttpRequestReader::HttpRequestReader(std::size_t maxHeadBytes, std::size_t maxBodyBytes)
    : m_maxHeadBytes(maxHeadBytes), m_maxBodyBytes(maxBodyBytes), m_request(std::make_unique<HttpRequest>()),
      m_parser(std::make_unique<Parser>(*m_request))
{
    // The head's size is checked here, exactly; the parser's own count would
    // depend on how the bytes arrive.
    m_parser->header_limit(std::numeric_limits<std::uint32_t>::max());
    m_parser->body_limit(maxBodyBytes);
}

HttpRequestReader::~HttpRequestReader() = default;

HttpRequestReader::Step HttpRequestReader::refuse(unsigned status, std::string text)
{
    m_refusal = {status, std::move(text)};
    return Step::refused;
}

bool HttpRequestReader::RequestLineCheck::follows(const char* line, std::size_t size)
{
    static constexpr string_view kVersion = "HTTP/#.#"; // '#': a digit
    for (; m_checked < size && m_part != Part::ended; ++m_checked)
    {
        const auto c = static_cast<unsigned char>(line[m_checked]);
        switch (m_part)
        {
        case Part::method:
            if (c == ' ' && m_partBytes > 0)
            {
                m_part = Part::target;
                m_partBytes = 0;
                continue;
            }
            if (!isTokenByte(c))
                return false;
            break;
        case Part::target:
            if (c == ' ' && m_partBytes > 0)
            {
                m_part = Part::version;
                m_partBytes = 0;
                continue;
            }
            // Any visible byte, also beyond ASCII: the parser judges the
            // target once the head is whole.
            if (c <= ' ' || c == 0x7f)
                return false;
            break;
        case Part::version:
            if (m_partBytes == kVersion.size())
            {
                if (c != '\r' && c != '\n')
                    return false;
                m_part = Part::ended;
                continue;
            }
            if (kVersion[m_partBytes] == '#' ? !std::isdigit(c)
                                             : c != static_cast<unsigned char>(kVersion[m_partBytes]))
                return false;
            break;
        case Part::ended:
            break;
        }
        ++m_partBytes;
    }
    return true;
}

HttpRequestReader::Step HttpRequestReader::readHead(const char* data, std::size_t size, std::size_t& used)
{
    used = 0;
    // Empty lines before a request line are skipped (a client may send one
    // after a body).
    if (m_scanned == 0)
        while (used < size && (data[used] == '\n' || data[used] == '\r'))
        {
            if (data[used] == '\n')
                ++used;
            else if (used + 1 == size)
                return Step::needMore;
            else if (data[used + 1] == '\n')
                used += 2;
            else
                break;
        }
    const char* head = data + used;
    const std::size_t available = size - used;

    // The head ends with an empty line: a line feed, maybe a carriage
    // return, and a line feed. (Bare line feeds end it too, so that the
    // parser can refuse them at once instead of waiting for more.)
    std::size_t end = 0;
    std::size_t at = m_scanned;
    while (end == 0)
    {
        const void* found = at < available ? std::memchr(head + at, '\n', available - at) : nullptr;
        if (!found)
        {
            m_scanned = available;
            break;
        }
        const std::size_t lineFeed = static_cast<const char*>(found) - head;
        if (lineFeed + 1 >= available || (head[lineFeed + 1] == '\r' && lineFeed + 2 >= available))
        {
            m_scanned = lineFeed;
            break;
        }
        if (head[lineFeed + 1] == '\n')
            end = lineFeed + 2;
        else if (head[lineFeed + 1] == '\r' && head[lineFeed + 2] == '\n')
            end = lineFeed + 3;
        else
            at = lineFeed + 1;
    }
    const std::string tooLarge = "Request header larger than " + std::to_string(m_maxHeadBytes) + " bytes";
    if (end == 0 && !m_requestLine.follows(head, available))
        return refuse(400, "Malformed request: not an HTTP request line");
    if (end == 0)
        return available >= m_maxHeadBytes ? refuse(431, tooLarge) : Step::needMore;
    if (end > m_maxHeadBytes)
        return refuse(431, tooLarge);

    beast::error_code ec;
    const std::size_t parsed = m_parser->put(boost::asio::const_buffer(head, end), ec);
    if (ec == bhttp::error::body_limit)
        return refuse(413, "Request body larger than " + std::to_string(m_maxBodyBytes) + " bytes");
    if (ec == bhttp::error::bad_version && isOtherVersion(string_view(head, end)))
        return refuse(505, "HTTP version not supported");
    if (ec == bhttp::error::need_more || (!ec && (parsed != end || !m_parser->is_header_done())))
        return refuse(400, "Malformed request: the head is incomplete");
    if (ec)
        return refuse(400, "Malformed request: " + ec.message());
    used += end;
    m_scanned = 0;

    HttpRequest& request = *m_request;
    if (const auto codings = request.fields.find("Transfer-Encoding"))
    {
        const auto items = listItems(*codings);
        if (request.version < 11)
            return refuse(400, "Malformed request: Transfer-Encoding on an HTTP/1.0 request");
        if (items.empty() || !beast::iequals(items.back(), "chunked"))
            return refuse(400, "Malformed request: the last transfer coding must be chunked");
        for (std::size_t i = 0; i + 1 < items.size(); ++i)
            if (beast::iequals(items[i], "chunked"))
                return refuse(400, "Malformed request: chunked applied twice");
        if (items.size() > 1)
            return refuse(501, "Transfer coding not supported: " + items.front());
    }
    const std::size_t hosts = request.fields.count("Host");
    if (hosts > 1)
        return refuse(400, "Malformed request: more than one Host field");
    if (hosts == 0 && request.version >= 11)
        return refuse(400, "Malformed request: no Host field");
    if (hosts == 1 && !isHostValue(*request.fields.find("Host")))
        return refuse(400, "Malformed request: the Host field names no host");
    const bool originForm = !request.target.empty() && request.target[0] == '/';
    const bool absoluteForm =
        startsWithNoCase(request.target, "http://") || startsWithNoCase(request.target, "https://");
    const bool asteriskForm = request.target == "*" && request.method == "OPTIONS";
    if (!originForm && !absoluteForm && !asteriskForm)
        return refuse(400, "Malformed request target: " + request.target.substr(0, 64));

    if (m_parser->chunked())
    {
        m_framing = Framing::chunked;
        m_parser->eager(true);
    }
    else if (const auto length = m_parser->content_length(); length && *length > 0)
    {
        m_framing = Framing::length;
        m_contentLength = *length;
    }
    return Step::done;
}

bool HttpRequestReader::keepAlive() const
{
    return m_parser->keep_alive();
}

bool HttpRequestReader::expectsContinue() const
{
    const auto expect = m_request->fields.find("Expect");
    return m_request->version >= 11 && expect && beast::iequals(*expect, "100-continue");
}

HttpRequestReader::Step HttpRequestReader::readChunked(const char* data, std::size_t size, std::size_t& used)
{
    beast::error_code ec;
    used = m_parser->put(boost::asio::const_buffer(data, size), ec);
    // Chunk data is taken as it comes; only a chunk's header line or the
    // trailer waits whole, and neither may grow beyond a head.
    if (ec == bhttp::error::need_more && size - used > m_maxHeadBytes)
        return refuse(400, "Malformed request: a chunk header or the trailer is too long");
    if (ec == bhttp::error::need_more)
        return Step::needMore;
    if (ec == bhttp::error::body_limit)
        return refuse(413, "Request body larger than " + std::to_string(m_maxBodyBytes) + " bytes");
    if (ec)
        return refuse(400, "Malformed request: " + ec.message());
    return m_parser->is_done() ? Step::done : Step::needMore;
}
