#include "WsxService/DTO/ImageInfoDto.h"

#include "WsxService/DTO/JsonHelper.h"

#include <stdexcept>
#include <utility>

namespace wsxcommunication
{
ColorFormatDto::ColorFormatDto(std::shared_ptr<wsximaging::ColorFormat> colorFormat)
    : m_ColorFormat(std::move(colorFormat))
{
    if (!m_ColorFormat)
        throw std::invalid_argument("ColorFormatDto needs a colour format");
}

ColorFormatDto::ColorFormatDto(const web::json::value& value)
{
    fromJson(value);
}

void ColorFormatDto::fromJson(web::json::value value)
{
    const std::int32_t photometric = asInteger(value[m_PhotometricKey]);
    const std::int32_t components = asInteger(value[m_SamplesPerPixelKey]);
    const std::int32_t bitsPerComponent = asInteger(value[m_BitsPerSampleKey]);
    m_ColorFormat = std::make_shared<wsximaging::ColorFormat>(photometric, bitsPerComponent, components);
}

web::json::value ColorFormatDto::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_PhotometricKey] = web::json::value::number(m_ColorFormat->photometric);
    json[m_BitsPerSampleKey] = web::json::value::number(m_ColorFormat->bitsPerComponent);
    json[m_SamplesPerPixelKey] = web::json::value::number(m_ColorFormat->components);
    return json;
}

ImageInfoDto::ImageInfoDto() : m_ImageInfo(std::make_shared<wsximaging::ImageInfo>()) {}

ImageInfoDto::ImageInfoDto(std::shared_ptr<wsximaging::ImageInfo> imageInfo) : m_ImageInfo(std::move(imageInfo))
{
    if (!m_ImageInfo)
        throw std::invalid_argument("ImageInfoDto needs an image description");
}

void ImageInfoDto::fromJson(web::json::value value)
{
    m_ImageInfo->compression = asInteger(value[m_CompressionKey]);
    m_ImageInfo->fileType = asInteger(value[m_FileTypeKey]);
    m_ImageInfo->width = asInteger(value[m_WidthKey]);
    m_ImageInfo->height = asInteger(value[m_HeightKey]);
    m_ImageInfo->xdpi = asInteger(value[m_XResolutionKey]);
    m_ImageInfo->ydpi = asInteger(value[m_YResolutionKey]);
    m_ImageInfo->setColorFormat(ColorFormatDto(value[m_ColorFormatKey]).m_ColorFormat);
}

web::json::value ImageInfoDto::toJson() const
{
    web::json::value json = web::json::value::object();
    json[m_CompressionKey] = web::json::value::number(m_ImageInfo->compression);
    json[m_FileTypeKey] = web::json::value::number(m_ImageInfo->fileType);
    json[m_WidthKey] = web::json::value::number(m_ImageInfo->width);
    json[m_HeightKey] = web::json::value::number(m_ImageInfo->height);
    json[m_XResolutionKey] = web::json::value::number(m_ImageInfo->xdpi);
    json[m_YResolutionKey] = web::json::value::number(m_ImageInfo->ydpi);
    // Made anew so that the reply shows the current colour format.
    json[m_ColorFormatKey] =
        m_ImageInfo->colorFormat ? ColorFormatDto(m_ImageInfo->colorFormat).toJson() : web::json::value::null();
    return json;
}

bool ImageInfoDto::operator==(const ImageInfoDto& other) const
{
    return *m_ImageInfo == *other.m_ImageInfo;
}
} // namespace wsxcommunication
