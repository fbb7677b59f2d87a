// Turns a page of text upright by quarter turns ("autorotation") and reports
// the turn under "RotationResult".
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
/// The turn the orientation filter applied: 0 none, 1 a quarter clockwise
/// (the page lay turned a quarter counter-clockwise), 2 a quarter
/// counter-clockwise, 3 a half turn.
enum RotationMode
{
    RotationNone = 0,
    RotationClockwise = 1,
    RotationCounterClockwise = 2,
    RotationHalfTurn = 3
};

class AutoRotationImageFilter : public WsxImageFilter
{
public:
    explicit AutoRotationImageFilter(const std::string& name);
    /// Reads "Mode" (0-2, default 0): 0 decides among all four ways up, 1
    /// only between upright and upside down, 2 only between the two quarter
    /// turns. A bad value fails with WsxException -37/-31 "Mode".
    AutoRotationImageFilter(const std::string& name, const Settings& settings);

    /// Always false.
    bool emptySettings() const override;
    /// The input itself when the page is upright or gives no clear answer,
    /// else a new, turned image with the input's file type, compression and
    /// bitonal mark (a quarter turn exchanges the resolutions). Sets
    /// "RotationResult" to the RotationMode in decimal. Throws std::bad_cast
    /// for an image that is not bitmap-backed.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    Settings getDefaultSettings() override;

    /// Orientation of the analysis (2, 3, 4) to the turn that undoes it
    /// (2, 3, 1); anything else 0.
    static RotationMode convert2RotationMode(int orientation);
    /// The way back: RotationMode 1, 2, 3 to orientation 2, 4, 3; anything
    /// else 1. The quarter-turn code that undoes it is the orientation - 1.
    static int convertRotationMode2Orientation(RotationMode mode);

    int getMode() const { return m_Mode; }

    const std::string m_ModeKey = "Mode";
    const std::string m_ResultKey = "RotationResult";

private:
    void initDefaultSettings();
    void initSettings(const Settings& settings);

    int m_Mode = 0;
};
} // namespace wsximaging
