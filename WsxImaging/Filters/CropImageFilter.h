// Cuts a rectangle out of an image ("crop").
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

#include <vector>

namespace wsximaging
{
class CropImageFilter : public WsxImageFilter
{
public:
    explicit CropImageFilter(const std::string& name);
    /// Reads "rectangle": left, top, right and bottom edge in pixels (right
    /// and bottom are coordinates, not sizes), exactly four integers, else
    /// WsxException -31 "rectangle" (-37 when a piece is not an integer).
    CropImageFilter(const std::string& name, const Settings& settings);

    /// True for fewer than four values or all four 0.
    bool emptySettings() const override;
    /// The input itself when the settings are empty; otherwise a new image
    /// of the rectangle's part inside the image, file type 0, compression 0,
    /// with the input's bitonal mark and resolutions. A rectangle that does
    /// not overlap the image fails with -31 "rectangle".
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    Settings getDefaultSettings() override;

    const std::string m_RectangleKey = "rectangle";

private:
    void initDefaultSettings();
    void initSettings(const Settings& settings);

    std::vector<int> m_Rectangle;
};
} // namespace wsximaging
