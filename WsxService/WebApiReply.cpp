#include "WsxService/WebApiReply.h"

#include "InternalCommon/WsxException.h"
#include "WsxService/DTO/Result.h"

#include <ctime>

namespace
{
// The date in the form HTTP uses (RFC 1123, always in English).
std::string httpDate()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}
} // namespace

void update_response_headers(const HttpFields& request, HttpReply& reply)
{
    HttpFields& fields = reply.fields;
    fields.add("Access-Control-Allow-Methods", "POST,PUT,GET,OPTIONS");
    fields.add("Access-Control-Max-Age", "86400");
    fields.add("Access-Control-Allow-Origin", "*");
    fields.add("Date", httpDate());
    fields.add("Access-Control-Allow-Credentials", "true");
    if (const auto requested = request.find("Access-Control-Request-Headers"))
        fields.add("Access-Control-Allow-Headers", *requested);
    if (!fields.has("Content-Type"))
        fields.add("Content-Type", "application/json");
}

HttpReply httpReply(const HttpFields& request, unsigned status, RouteReply answer, const std::string& callback)
{
    if (std::holds_alternative<NotFound>(answer))
        return notFoundReply();
    HttpReply reply;
    reply.status = status;
    std::string json;
    if (auto* result = std::get_if<std::shared_ptr<wsxcommunication::Result>>(&answer))
    {
        if (*result)
            json = (*result)->toJson().serialize();
    }
    else if (auto* file = std::get_if<FileReply>(&answer))
    {
        reply.fields.add("Content-Type", file->contentType);
        reply.fields.add("X-Content-Type-Options", "nosniff");
        reply.fields.add("Content-Security-Policy", "sandbox");
        reply.file = std::move(file->file);
    }
    else if (auto* own = std::get_if<BodyReply>(&answer))
    {
        reply.fields.add("Content-Type", own->contentType);
        reply.body = std::move(own->bytes);
    }
    update_response_headers(request, reply);
    if (!callback.empty())
    {
        // A JSONP call replaces whatever body there was.
        reply.body = callback + "(" + json + ")";
        reply.file.reset();
    }
    else if (!json.empty())
    {
        reply.body = std::move(json);
    }
    return reply;
}

HttpReply refusalReply(unsigned status, const std::string& text)
{
    auto envelope = std::make_shared<wsxcommunication::Result>();
    envelope->m_Status = WsxException::UnknownError;
    envelope->m_StatusMessage = text;
    return httpReply(HttpFields(), status, envelope, "");
}

HttpReply notFoundReply()
{
    HttpReply reply;
    reply.status = 404;
    return reply;
}
