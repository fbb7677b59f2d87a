#include "JsonHelper.h"

#include <string>

namespace wsxcommunication
{
std::int32_t asInteger(web::json::value& value)
{
    if (value.is_string())
        return std::stoi(value.as_string());
    return value.as_integer();
}
} // namespace wsxcommunication
