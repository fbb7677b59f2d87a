#include "WsxService/DTO/JsonHelper.h"

#include <stdexcept>
#include <string>

namespace wsxcommunication
{
std::int32_t asInteger(web::json::value& value)
{
    if (value.is_string())
        return std::stoi(value.as_string());
    const web::json::number& number = value.as_number(); // "not a number" for other types
    if (number.is_integral())
    {
        // The library would wrap a larger integer into a different value.
        if (!number.is_int32())
            throw std::out_of_range("number out of the 32-bit range");
        return number.to_int32();
    }
    // The integer part; casting a double outside the range would be undefined.
    const double real = number.to_double();
    if (!(real > -2147483649.0 && real < 2147483648.0))
        throw std::out_of_range("number out of the 32-bit range");
    return static_cast<std::int32_t>(real);
}

std::int64_t asInteger64(web::json::value& value)
{
    const web::json::number& number = value.as_number();
    if (number.is_integral())
    {
        if (!number.is_int64())
            throw std::out_of_range("number out of the 64-bit range");
        return number.to_int64();
    }
    const double real = number.to_double();
    if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0))
        throw std::out_of_range("number out of the 64-bit range");
    return static_cast<std::int64_t>(real);
}
} // namespace wsxcommunication
