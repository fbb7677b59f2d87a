// What the web API reads from a request: the path segments, the query
// parameters, the JSONP callback name, the calling page's origin and the
// image parameters of "image" and "getimageid". Kept apart from the endpoint
// so that these readers of untrusted text can be exercised on their own.
#pragma once

#include <cpprest/http_msg.h>

#include <memory>
#include <string>
#include <vector>

// The path below "scanservice", percent-decoded and split at "/" (empty
// segments dropped); segment 0 is the client's version segment.
std::vector<std::string> requestPathSegments(const web::http::http_request& request);

// The raw (still percent-encoded) value of the last query key, in key order,
// whose lower-cased text contains the lower-cased `name`; "" when none does.
std::string getParameter(const web::http::http_request& request, const std::string& name);

// A required integer parameter: the standard decimal conversion, whose own
// error ("stoi") answers an empty or non-numeric value.
int integerParameter(const web::http::http_request& request, const std::string& name);

// A JSONP callback name: an identifier, possibly dotted, of at most 128 characters.
bool isMethodNameValid(const std::string& name);

// The filter settings of the eight image parameters of "image" and "getimageid":
// the output, then "transformation" and "colortransformation" when asked for.
namespace wsxcommunication
{
class FilterSettings;
}
std::shared_ptr<wsxcommunication::FilterSettings>
createFilterSettings(const std::string& filetype, const std::string& compression, const std::string& converttobinary,
                     const std::string& rotation, const std::string& brightness, const std::string& contrast,
                     const std::string& width, const std::string& height);
// createFilterSettings() over the request's "filetype", "compression",
// "converttobinary", "rotation", "brightness", "contrast", "width" and "height".
std::shared_ptr<wsxcommunication::FilterSettings> imageParameters(const web::http::http_request& request);

// The origin of the calling web page: the Origin header, else the origin part
// of the Referer header; "" when the request carries neither.
std::string requestOrigin(const web::http::http_request& request);
