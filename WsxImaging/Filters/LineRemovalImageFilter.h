// Removes horizontal and vertical rules (forms, ruled paper) from a page
// ("lineremoval"), keeping and rejoining the characters they crossed. The
// result is a new bitonal page.
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
class LineRemovalImageFilter : public WsxImageFilter
{
public:
    explicit LineRemovalImageFilter(const std::string& name);
    /// The filter has no settings: the map is accepted and ignored.
    LineRemovalImageFilter(const std::string& name, const Settings& settings);

    /// Always false: any page may carry rules.
    bool emptySettings() const override;
    /// A new bitonal page without rules of half an inch and longer, also for
    /// a colour input. Throws std::exception when the engine fails.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
};
} // namespace wsximaging
