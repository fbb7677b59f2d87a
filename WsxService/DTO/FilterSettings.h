// A filter chain and the output format of its result.
#pragma once

#include "WsxService/DTO/Dto.h"
#include "WsxService/DTO/Filter.h"
#include "WsxService/DTO/ImageOutput.h"

#include <memory>
#include <vector>

namespace wsxcommunication
{
class FilterSettings : public Dto
{
public:
    /// No output and no filters (only for listing the filters).
    FilterSettings() = default;
    /// Keeps the output; the filters run in vector order.
    FilterSettings(std::shared_ptr<ImageOutput> imageOutput, const std::vector<std::shared_ptr<Filter>>& filters);
    /// Reads "ImageOutput" (required: a missing one fails with "not a number")
    /// and "Filters" (a required array).
    explicit FilterSettings(const web::json::value& value);
    FilterSettings(const FilterSettings&) = default;

    void fromJson(web::json::value value) override;
    /// "ImageOutput" is null while there is no output.
    web::json::value toJson() const override;

    const std::string m_ImageOutputKey = "ImageOutput";
    const std::string m_FiltersKey = "Filters";

    std::shared_ptr<ImageOutput> m_ImageOutput;
    std::vector<std::shared_ptr<Filter>> m_Filters;
};
} // namespace wsxcommunication
