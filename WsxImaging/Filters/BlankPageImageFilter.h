// Tells whether a page is blank ("blank"): reports "Blank" = "True" or
// "False" and never changes the page.
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
class BlankPageImageFilter : public WsxImageFilter
{
public:
    explicit BlankPageImageFilter(const std::string& name);
    /// Reads "DirtyLevel" (0-4, default 1): how much structure a blank page
    /// may carry, from none (0) to a couple of short lines (4). A bad value
    /// fails with WsxException -37/-31 "DirtyLevel".
    BlankPageImageFilter(const std::string& name, const Settings& settings);

    /// Always false: the verdict is wanted whatever the level.
    bool emptySettings() const override;
    /// Sets "Blank" to "True" or "False" and returns the input itself.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    Settings getDefaultSettings() override;

    /// The blank test on the page's own binarisation; a page without
    /// resolution counts as 300 dpi. What the scanner adds to a sheet is
    /// left out first: streaks down the page and the shadows or borders
    /// along its edges (vexaqa/ScanMarks.h). Throws std::bad_cast for an
    /// image that is not bitmap-backed.
    bool detectBlank(const std::shared_ptr<WsxImage>& image) const;

    int getDirtyLevel() const { return m_DirtyLevel; }

    const std::string m_DirtyLevelKey = "DirtyLevel";
    const std::string m_ResultKey = "Blank";

private:
    void initDefaultSettings();
    void initSettings(const Settings& settings);

    int m_DirtyLevel = 1;
};
} // namespace wsximaging
