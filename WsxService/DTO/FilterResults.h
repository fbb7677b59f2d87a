// The text results of the filters that ran on an image, by filter name and
// result name. Written as a JSON array, not an object:
// [{"Name": filter, "Results": [{"Name": result, "Value": text}, ...]}, ...].
#pragma once

#include "WsxService/DTO/Dto.h"

#include <map>
#include <string>

namespace wsxcommunication
{
class FilterResults : public Dto
{
public:
    FilterResults() = default;
    FilterResults(const FilterResults&) = default;

    /// The value must be an array; every "Name" and "Value" must be a string.
    /// Of two filters, or two results of one filter, with the same name the first stays.
    void fromJson(web::json::value value) override;
    /// Filters and results in ascending name order; every value as a string.
    web::json::value toJson() const override;

    /// Equal when both JSON texts are equal byte for byte.
    virtual bool operator==(const FilterResults& other) const;

    const std::string m_NameKey = "Name";
    const std::string m_ResultsKey = "Results";
    const std::string m_ValueKey = "Value";

    // Filter name to (result name to result text); a filter that reported nothing has no entry.
    std::map<std::string, std::map<std::string, std::string>> m_Results;
};
} // namespace wsxcommunication
