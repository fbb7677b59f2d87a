// An image's format as JSON: file type, compression, size, resolution and
// colour format, read from the imaging library's objects when written.
#pragma once

#include "WsxService/DTO/Dto.h"
#include "WsxImaging/ColorFormat.h"
#include "WsxImaging/ImageInfo.h"

#include <memory>

namespace wsxcommunication
{
class ColorFormatDto : public Dto
{
public:
    /// Keeps the colour format (not a copy); throws std::invalid_argument for none.
    explicit ColorFormatDto(std::shared_ptr<wsximaging::ColorFormat> colorFormat);
    /// Reads a new colour format from JSON.
    explicit ColorFormatDto(const web::json::value& value);

    /// Reads "Photometric", "SamplesPerPixel" and "BitsPerSample" into a new colour format.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_PhotometricKey = "Photometric";
    const std::string m_BitsPerSampleKey = "BitsPerSample";
    const std::string m_SamplesPerPixelKey = "SamplesPerPixel";

    std::shared_ptr<wsximaging::ColorFormat> m_ColorFormat;
};

class ImageInfoDto : public Dto
{
public:
    /// A new image description of six zeros with a colour format of three zeros.
    ImageInfoDto();
    /// Keeps the image description (not a copy); throws std::invalid_argument for none.
    explicit ImageInfoDto(std::shared_ptr<wsximaging::ImageInfo> imageInfo);
    ImageInfoDto(const ImageInfoDto&) = default;

    /// Writes into the held description: the six integers, then a new colour format.
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    /// Equal when the held descriptions are equal (colour formats included).
    virtual bool operator==(const ImageInfoDto& other) const;

    const std::string m_CompressionKey = "Compression";
    const std::string m_FileTypeKey = "FileType";
    const std::string m_WidthKey = "Width";
    const std::string m_HeightKey = "Height";
    const std::string m_XResolutionKey = "XResolution";
    const std::string m_YResolutionKey = "YResolution";
    const std::string m_ColorFormatKey = "ColorFormat";

    std::shared_ptr<wsximaging::ImageInfo> m_ImageInfo;
};
} // namespace wsxcommunication
