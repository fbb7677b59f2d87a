#include "WsxService/DTO/ImageStringResult.h"

#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
ImageStringResult::ImageStringResult(const std::string& imageId, std::int32_t dataEncoding, const std::string& data)
    : m_ImageID(imageId), m_DataEncoding(dataEncoding), m_Data(data)
{
}

void ImageStringResult::fromJson(web::json::value value)
{
    Result::fromJson(value);
    m_DataEncoding = asInteger(value[m_DataEncodingKey]);
    m_Data = value[m_DataKey].as_string();
    m_ImageID = value[m_ImageIDKey].as_string();
}

web::json::value ImageStringResult::toJson() const
{
    web::json::value json = Result::toJson();
    json[m_ImageIDKey] = web::json::value::string(m_ImageID);
    json[m_DataEncodingKey] = web::json::value::number(m_DataEncoding);
    json[m_DataKey] = web::json::value::string(m_Data);
    return json;
}
} // namespace wsxcommunication
