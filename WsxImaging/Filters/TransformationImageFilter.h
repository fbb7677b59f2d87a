// Turns an image by quarter turns and resizes it ("transformation").
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"

namespace wsximaging
{
class TransformationImageFilter : public WsxImageFilter
{
public:
    /// Named "transformation", every setting at its default.
    TransformationImageFilter();
    explicit TransformationImageFilter(const std::string& name);
    /// Reads "rotation" (0-3; 1 a quarter turn clockwise, 2 a half turn, 3 a
    /// quarter turn counter-clockwise), "width" and "height" (pixels, 0 keeps
    /// the aspect ratio from the other side; at most 32767). A bad value fails
    /// with WsxException -37/-31 naming the setting; a width or height that is
    /// not an integer lets boost::bad_lexical_cast through.
    TransformationImageFilter(const std::string& name, const Settings& settings);

    bool emptySettings() const override;
    /// A new image, turned and resized, with the input's file type,
    /// compression and bitonal mark; a quarter turn exchanges the horizontal
    /// and vertical resolution. A result side above 32767 pixels (from the
    /// aspect ratio) fails with -31 naming the side. A resized bitonal page
    /// stays bitonal: resampled in grey and cut at mid grey, so reduced
    /// strokes keep their weight.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;
    Settings getDefaultSettings() override;

    int getRotation() const { return m_Rotation; }
    int getWidth() const { return m_Width; }
    int getHeight() const { return m_Height; }
    void setWidth(unsigned width) { m_Width = int(width); }
    void setHeight(unsigned height) { m_Height = int(height); }
    /// Throws std::invalid_argument("rotation") for a code above 3.
    void setRotation(unsigned rotation);

    /// The largest side, in pixels, a filter makes.
    static constexpr int kMaxSide = 32767;

    const std::string m_RotationKey = "rotation";
    const std::string m_WidthKey = "width";
    const std::string m_HeightKey = "height";

private:
    void initDefaultSettings();
    void initSettings(const Settings& settings);

    int m_Rotation = 0;
    int m_Width = 0;
    int m_Height = 0;
};
} // namespace wsximaging
