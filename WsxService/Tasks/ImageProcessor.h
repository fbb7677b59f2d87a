// Turns a request's list of named filters into filter objects of the imaging
// library, runs them in order over an image and collects their text results.
#pragma once

#include "WsxService/DTO/FilterSettings.h"
#include "WsxImaging/Filters/WsxImageFilter.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wsximaging
{
class ImageProcessor
{
public:
    // Filter name to that filter's results.
    using FilterResults = std::map<std::string, std::map<std::string, std::string>>;

    static const std::string DESKEW_FILTER;
    static const std::string TRANSFORMATION_FILTER;
    static const std::string CROP_FILTER;
    static const std::string COLORTRANSFORMATION_FILTER;
    static const std::string AUTOCROP_FILTER;
    static const std::string DESPECKLE_FILTER;
    static const std::string LINEREMOVAL_FILTER;
    static const std::string OVERSCANREMOVAL_FILTER;
    static const std::string BARCODES_FILTER;
    static const std::string BLANK_FILTER;
    static const std::string AUTOROTATION_FILTER;

    // Builds the request's filters in order; a filter's settings errors and
    // an unknown name (-31) are thrown here, before anything runs.
    explicit ImageProcessor(const std::shared_ptr<wsxcommunication::FilterSettings>& settings);

    // The image after every filter whose settings change something, and the
    // results the filters reported.
    std::pair<std::shared_ptr<WsxImage>, FilterResults> run(std::shared_ptr<WsxImage> image);

    // Every known filter with its default settings, and an output of 0 and 0.
    std::shared_ptr<wsxcommunication::FilterSettings> getFiltersConfiguration();

    static std::shared_ptr<WsxImageFilter> createFilter(const std::string& name,
                                                        const std::map<std::string, std::string>& settings);

private:
    std::vector<std::shared_ptr<WsxImageFilter>> m_Filters;
};
} // namespace wsximaging
