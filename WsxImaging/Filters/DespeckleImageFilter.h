// Removes small specks (dust, toner spatter) from a page ("despeckle"): every
// black object at most 0.01 inch wide and high goes, and strokes that a
// removed speck's box cut are restored. The result is a new bitonal page.
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
class DespeckleImageFilter : public WsxImageFilter
{
public:
    explicit DespeckleImageFilter(const std::string& name);
    /// The filter has no settings: the map is accepted and ignored.
    DespeckleImageFilter(const std::string& name, const Settings& settings);

    /// Always false: a page may always hold specks.
    bool emptySettings() const override;
    /// A new bitonal page without the specks, also for a colour input. Throws
    /// std::exception when the engine fails and std::bad_cast for an image
    /// that is not bitmap-backed.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
};
} // namespace wsximaging
