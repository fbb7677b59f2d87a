// The reply describing one stored image: its identifier, place, size,
// format, page data and filter results.
#pragma once

#include "WsxService/DTO/FilterResults.h"
#include "WsxService/DTO/ImageInfoDto.h"
#include "WsxService/DTO/MetaData.h"
#include "WsxService/DTO/Result.h"

#include <memory>

namespace wsxcommunication
{
class ImageIDResult : public Result
{
public:
    /// A new default description, page data and filter results.
    ImageIDResult();
    ImageIDResult(const ImageIDResult&) = default;

    /// Describes this image format (kept, not copied); throws std::invalid_argument for none.
    void setImageInfo(std::shared_ptr<wsximaging::ImageInfo> imageInfo);
    /// Throws std::invalid_argument for none.
    void setMetaData(std::shared_ptr<MetaData> metaData);
    /// Throws std::invalid_argument for none.
    void setFilterResults(std::shared_ptr<FilterResults> filterResults);

    /// Reads the envelope, "ImageID", "ImageNumber", "ImageSize", then new
    /// nested objects from "ImageInfo", "MetaData" and "FilterResults".
    void fromJson(web::json::value value) override;
    web::json::value toJson() const override;

    /// Equal when identifier, number, size and the nested objects are equal;
    /// the envelope is not compared.
    virtual bool operator==(const ImageIDResult& other) const;

    const std::string m_ImageIDKey = "ImageID";
    const std::string m_ImageNumberKey = "ImageNumber";
    const std::string m_ImageSizeKey = "ImageSize";
    const std::string m_ImageInfoKey = "ImageInfo";
    const std::string m_MetaDataKey = "MetaData";
    const std::string m_FilterResultsKey = "FilterResults";

    std::string m_ImageID;
    std::int32_t m_ImageNumber = 0; // the zero-based index of the image's chain in its job
    std::int64_t m_ImageSize = 0;   // the size of the image's file in bytes (never wrapped to 32 bits)
    std::shared_ptr<ImageInfoDto> m_ImageInfo;
    std::shared_ptr<MetaData> m_MetaData;
    std::shared_ptr<FilterResults> m_FilterResults;
};
} // namespace wsxcommunication
