// Concern: what a web API handler answers, and the one place where that
// becomes an HTTP reply: the JSON envelope, its JSONP call, the CORS headers,
// file bodies with their guarding headers, and the refusals of the listener.
#pragma once

#include "WsxService/HttpMessage.h"

#include <memory>
#include <string>
#include <variant>

namespace wsxcommunication
{
class Result;
}

/// A file as the whole reply, with its media type (kept even when empty).
struct FileReply
{
    std::shared_ptr<FileReplyBody> file;
    std::string contentType;
};

/// A body the handler wrote itself, with its media type.
struct BodyReply
{
    std::string contentType;
    std::string bytes;
};

/// The path names no resource: 404, no body, no CORS headers.
struct NotFound
{
};

/// What a handler returns: the envelope's object (written as JSON), a file,
/// a body of its own, or no such resource.
using RouteReply = std::variant<std::shared_ptr<wsxcommunication::Result>, FileReply, BodyReply, NotFound>;

/// The HTTP reply to a handler's answer. `callback` (already checked) wraps
/// the JSON into a JSONP call; for a file or body of its own the call is
/// empty ("cb()") and replaces it. The reply carries `status` and the CORS
/// headers of `request`; a file also "X-Content-Type-Options: nosniff" and
/// "Content-Security-Policy: sandbox".
HttpReply httpReply(const HttpFields& request, unsigned status, RouteReply answer, const std::string& callback);

/// The reply to a request that is refused before any handler runs: the
/// envelope with "Status" -1 and `text`.
HttpReply refusalReply(unsigned status, const std::string& text);

/// A bare 404: no body, no CORS headers.
HttpReply notFoundReply();

/// Adds the CORS headers, the date and (when none is set) the JSON content
/// type; "Access-Control-Allow-Headers" echoes the request's
/// "Access-Control-Request-Headers", which the listener's head limit bounds.
void update_response_headers(const HttpFields& request, HttpReply& reply);
