// The base of every image filter: a named operation, built from a settings
// map of text to text (checked when the filter is built), that can tell
// whether running it would change nothing, runs over one image and may add
// text results to a results map.
#pragma once

#include "WsxImaging/ImagingApi.h"
#include "WsxImaging/WsxImage.h"

#include <map>
#include <memory>
#include <string>

class WSX_IMAGING_API WsxImageFilter
{
public:
    using Settings = std::map<std::string, std::string>;
    using Results = std::map<std::string, std::string>;

    explicit WsxImageFilter(std::string name) : m_Name(std::move(name)) {}
    // Virtual, so that a filter held through its base is deleted as what it is.
    virtual ~WsxImageFilter() = default;

    /// True when running the filter with its present settings would leave
    /// the image unchanged.
    virtual bool emptySettings() const = 0;
    /// Processes `image` and returns the same image or a new one; may add
    /// entries to `results`, never removes any.
    virtual std::shared_ptr<wsximaging::WsxImage> run(std::shared_ptr<wsximaging::WsxImage> image,
                                                      Results& results) = 0;
    /// The filter's settings with their default values, as text; empty for a
    /// filter without settings.
    virtual Settings getDefaultSettings() { return {}; }

    const std::string& getName() const { return m_Name; }

    /// The filter's name, as given to its constructor.
    std::string m_Name;
};
