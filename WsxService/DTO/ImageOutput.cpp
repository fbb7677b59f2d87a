#include "WsxService/DTO/ImageOutput.h"

#include "WsxService/DTO/JsonHelper.h"

namespace wsxcommunication
{
ImageOutput::ImageOutput(std::int32_t fileType, std::int32_t compression)
    : m_FileType(fileType), m_Compression(compression)
{
}

ImageOutput::ImageOutput(const web::json::value& value)
{
    fromJson(value);
}

void ImageOutput::fromJson(web::json::value value)
{
    m_FileType = asInteger(value[m_FileTypeKey]);
    m_Compression = asInteger(value[m_CompressionKey]);
}

web::json::value ImageOutput::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_FileTypeKey] = web::json::value::number(m_FileType);
    json[m_CompressionKey] = web::json::value::number(m_Compression);
    return json;
}

std::string ImageOutput::getContentType() const
{
    // The FileType numbers of the imaging library.
    switch (m_FileType)
    {
    case 0:      // none given: written as TIFF
    case 196608: // TIFF
        return "image/tiff";
    case 720896: // JPEG
        return "image/jpeg";
    case 1048576: // PDF
        return "application/pdf";
    case 1245184: // PNG
        return "image/png";
    default:
        return std::string();
    }
}
} // namespace wsxcommunication
