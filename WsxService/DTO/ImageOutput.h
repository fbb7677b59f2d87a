// The file format a processed image is written in.
#pragma once

#include "WsxService/DTO/Dto.h"

#include <cstdint>

namespace wsxcommunication
{
class ImageOutput : public Dto
{
public:
    /// A FileType value (0: none given, stands for TIFF) and a Compression value (0: the image's own).
    ImageOutput(std::int32_t fileType, std::int32_t compression);
    /// Reads "FileType" then "Compression", both required (numbers or strings of digits).
    explicit ImageOutput(const web::json::value& value);
    ImageOutput(const ImageOutput&) = default;

    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    /// The media type of a file of this file type: "image/tiff" for 0 and TIFF,
    /// "image/jpeg", "application/pdf", "image/png"; empty text for any other type.
    std::string getContentType() const;

    const std::string m_FileTypeKey = "FileType";
    const std::string m_CompressionKey = "Compression";

    std::int32_t m_FileType = 0;
    std::int32_t m_Compression = 0;
};
} // namespace wsxcommunication
