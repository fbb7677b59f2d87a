// Concern: what the web API reads from a request, all of it untrusted text:
// the target's path segments and query parameters (read once per request),
// the JSONP callback name, the calling page's origin, the image parameters
// of "image" and "getimageid" and a JSON body. Kept apart from the endpoint
// so that these readers can be exercised on their own (and fuzzed).
#pragma once

#include "WsxService/HttpMessage.h"

#include <cpprest/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

/// A request as the web API reads it: the listener's request, its target read once.
struct WebRequest
{
    std::shared_ptr<const HttpRequest> http;
    /// The target made acceptable to web::uri (see normalizeRequestTarget).
    std::string uri;
    /// The path below "scanservice", percent-decoded and split at "/" (empty
    /// segments dropped); segment 0 is the client's version segment.
    std::vector<std::string> segments;
    /// The query's keys and values as they came (still percent-encoded), in
    /// ascending key order.
    std::map<std::string, std::string> query;
};

/// Reads the target of `request`. Throws std::invalid_argument with the URI
/// library's text for a target it cannot read.
WebRequest readWebRequest(std::shared_ptr<const HttpRequest> request);

/// The request target made acceptable to web::uri: every byte that may not
/// stand in a path or query as it is ("[", "]", "#", spaces, non-ASCII, a "%"
/// that begins no escape) is percent-encoded; everything else is kept.
std::string normalizeRequestTarget(const std::string& target);

/// The raw (still percent-encoded) value of the last query key, in key order,
/// whose lower-cased text contains the lower-cased `name`; "" when none does.
std::string getParameter(const WebRequest& request, const std::string& name);

/// A required integer parameter: the standard decimal conversion, whose own
/// error ("stoi") answers an empty or non-numeric value.
int integerParameter(const WebRequest& request, const std::string& name);

/// A JSONP callback name: an identifier, possibly dotted, of at most 128 characters.
bool isMethodNameValid(const std::string& name);

/// The filter settings of the eight image parameters of "image" and "getimageid":
/// the output, then "transformation" and "colortransformation" when asked for.
namespace wsxcommunication
{
class FilterSettings;
}
std::shared_ptr<wsxcommunication::FilterSettings>
createFilterSettings(const std::string& filetype, const std::string& compression, const std::string& converttobinary,
                     const std::string& rotation, const std::string& brightness, const std::string& contrast,
                     const std::string& width, const std::string& height);
/// createFilterSettings() over the request's "filetype", "compression",
/// "converttobinary", "rotation", "brightness", "contrast", "width" and "height".
std::shared_ptr<wsxcommunication::FilterSettings> imageParameters(const WebRequest& request);

/// The origin of the calling web page: the Origin header, else the origin part
/// of the Referer header; "" when the request carries neither.
std::string requestOrigin(const WebRequest& request);

/// The request body as JSON, by the JSON library's rules for a declared
/// body: null when no Content-Type is declared or the body is empty; a type
/// other than JSON's fails with "Incorrect Content-Type: ..."; the charset
/// (UTF-8 by default, ISO-8859-1, UTF-16 with or without a byte order mark)
/// is converted; the library's parse errors pass on.
web::json::value requestJson(const WebRequest& request);
