#include "WsxService/DTO/ImageIDResult.h"

#include "WsxService/DTO/JsonHelper.h"

#include <stdexcept>
#include <utility>

namespace wsxcommunication
{
ImageIDResult::ImageIDResult()
    : m_ImageInfo(std::make_shared<ImageInfoDto>()), m_MetaData(std::make_shared<MetaData>()),
      m_FilterResults(std::make_shared<FilterResults>())
{
}

void ImageIDResult::setImageInfo(std::shared_ptr<wsximaging::ImageInfo> imageInfo)
{
    m_ImageInfo = std::make_shared<ImageInfoDto>(std::move(imageInfo));
}

void ImageIDResult::setMetaData(std::shared_ptr<MetaData> metaData)
{
    if (!metaData)
        throw std::invalid_argument("ImageIDResult needs page data");
    m_MetaData = std::move(metaData);
}

void ImageIDResult::setFilterResults(std::shared_ptr<FilterResults> filterResults)
{
    if (!filterResults)
        throw std::invalid_argument("ImageIDResult needs filter results");
    m_FilterResults = std::move(filterResults);
}

void ImageIDResult::fromJson(web::json::value value)
{
    Result::fromJson(value);
    m_ImageID = value[m_ImageIDKey].as_string();
    m_ImageNumber = asInteger(value[m_ImageNumberKey]);
    m_ImageSize = asInteger64(value[m_ImageSizeKey]);

    auto imageInfo = std::make_shared<ImageInfoDto>();
    imageInfo->fromJson(value[m_ImageInfoKey]);
    m_ImageInfo = imageInfo;
    auto metaData = std::make_shared<MetaData>();
    metaData->fromJson(value[m_MetaDataKey]);
    m_MetaData = metaData;
    auto filterResults = std::make_shared<FilterResults>();
    filterResults->fromJson(value[m_FilterResultsKey]);
    m_FilterResults = filterResults;
}

web::json::value ImageIDResult::toJson() const
{
    web::json::value json = Result::toJson();
    json[m_ImageIDKey] = web::json::value::string(m_ImageID);
    json[m_ImageNumberKey] = web::json::value::number(m_ImageNumber);
    json[m_ImageSizeKey] = web::json::value::number(m_ImageSize);
    json[m_ImageInfoKey] = m_ImageInfo->toJson();
    json[m_MetaDataKey] = m_MetaData->toJson();
    json[m_FilterResultsKey] = m_FilterResults->toJson();
    return json;
}

bool ImageIDResult::operator==(const ImageIDResult& other) const
{
    return m_ImageID == other.m_ImageID && m_ImageNumber == other.m_ImageNumber && m_ImageSize == other.m_ImageSize &&
           *m_ImageInfo == *other.m_ImageInfo && *m_MetaData == *other.m_MetaData &&
           *m_FilterResults == *other.m_FilterResults;
}
} // namespace wsxcommunication
