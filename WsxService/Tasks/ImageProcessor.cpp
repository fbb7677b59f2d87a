#include "WsxService/Tasks/ImageProcessor.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/Filters/FilterCatalog.h"

#include <cctype>

namespace wsximaging
{
const std::string ImageProcessor::DESKEW_FILTER = "deskew";
const std::string ImageProcessor::TRANSFORMATION_FILTER = "transformation";
const std::string ImageProcessor::CROP_FILTER = "crop";
const std::string ImageProcessor::COLORTRANSFORMATION_FILTER = "colortransformation";
const std::string ImageProcessor::AUTOCROP_FILTER = "autocrop";
const std::string ImageProcessor::DESPECKLE_FILTER = "despeckle";
const std::string ImageProcessor::LINEREMOVAL_FILTER = "lineremoval";
const std::string ImageProcessor::OVERSCANREMOVAL_FILTER = "overscanremoval";
const std::string ImageProcessor::BARCODES_FILTER = "barcodes";
const std::string ImageProcessor::BLANK_FILTER = "blank";
const std::string ImageProcessor::AUTOROTATION_FILTER = "autorotation";

ImageProcessor::ImageProcessor(const std::shared_ptr<wsxcommunication::FilterSettings>& settings)
{
    if (!settings)
        return;
    for (const auto& filter : settings->m_Filters)
        m_Filters.push_back(createFilter(filter->m_Name, filter->getProperties()));
}

std::shared_ptr<WsxImageFilter> ImageProcessor::createFilter(const std::string& name,
                                                             const std::map<std::string, std::string>& settings)
{
    std::string key = name;
    for (auto& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The table is built once, before any request can reach it.
    const auto& factories = builtFilterFactories();
    auto found = factories.find(key);
    if (found == factories.end())
        throw WsxException(WsxException::InvalidArgument);
    return found->second(settings);
}

std::pair<std::shared_ptr<WsxImage>, ImageProcessor::FilterResults> ImageProcessor::run(std::shared_ptr<WsxImage> image)
{
    FilterResults results;
    for (const auto& filter : m_Filters)
    {
        if (filter->emptySettings())
            continue;
        WsxImageFilter::Results filterResults;
        image = filter->run(image, filterResults);
        if (!filterResults.empty())
            results[filter->m_Name] = filterResults;
    }
    return {image, results};
}

std::shared_ptr<wsxcommunication::FilterSettings> ImageProcessor::getFiltersConfiguration()
{
    std::vector<std::shared_ptr<wsxcommunication::Filter>> filters;
    for (const auto& entry : builtFilterFactories())
    {
        auto filter = entry.second({});
        filters.push_back(std::make_shared<wsxcommunication::Filter>(filter->m_Name, filter->getDefaultSettings()));
    }
    return std::make_shared<wsxcommunication::FilterSettings>(std::make_shared<wsxcommunication::ImageOutput>(0, 0),
                                                              filters);
}
} // namespace wsximaging
