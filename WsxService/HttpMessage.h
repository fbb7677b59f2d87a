// Concern: the request and the reply as the listener and the endpoints hand
// them to each other: header fields, the request's body and the reply's body
// (bytes, or a file sent as it is read). Plain values of our own, so that the
// endpoints depend on no HTTP library's message objects.
#pragma once

#include "WsxService/RequestBody.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class FileReplyBody;

/// Header fields in the order they came or were added. Names compare without
/// regard to case; several fields of one name read as one list.
class HttpFields
{
public:
    using Field = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    /// The values of every field named `name`, joined by ", " in their order
    /// (the list form HTTP gives repeated fields); nothing when there is none.
    std::optional<std::string> find(std::string_view name) const;
    bool has(std::string_view name) const { return count(name) > 0; }
    std::size_t count(std::string_view name) const;

    std::vector<Field>::const_iterator begin() const { return m_fields.begin(); }
    std::vector<Field>::const_iterator end() const { return m_fields.end(); }
    bool empty() const { return m_fields.empty(); }

private:
    std::vector<Field> m_fields;
};

/// A complete request as read from the connection.
struct HttpRequest
{
    std::string method;
    /// The request target exactly as it came on the request line.
    std::string target;
    /// 10 for HTTP/1.0, 11 for HTTP/1.1.
    unsigned version = 11;
    HttpFields fields;
    RequestBody body;
};

/// A reply; the listener adds Content-Length and Connection itself.
struct HttpReply
{
    unsigned status = 200;
    HttpFields fields;
    std::string body;
    /// When set, the reply's body is this file, sent in place of `body`.
    std::shared_ptr<FileReplyBody> file;
};
