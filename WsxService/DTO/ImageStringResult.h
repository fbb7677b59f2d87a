// The reply of "getimagedatastring": a slice of an image file as text.
#pragma once

#include "WsxService/DTO/Result.h"

namespace wsxcommunication
{
class ImageStringResult : public Result
{
public:
    /// The image asked for, the encoding asked for (wsxutils::StringEncoding) and the encoded slice.
    ImageStringResult(const std::string& imageId, std::int32_t dataEncoding, const std::string& data);
    ImageStringResult(const ImageStringResult&) = default;

    /// Reads the envelope, then "DataEncoding", "Data" and "ImageID".
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    const std::string m_ImageIDKey = "ImageID";
    const std::string m_DataEncodingKey = "DataEncoding";
    const std::string m_DataKey = "Data";

    std::string m_ImageID;
    std::int32_t m_DataEncoding;
    std::string m_Data;
};
} // namespace wsxcommunication
