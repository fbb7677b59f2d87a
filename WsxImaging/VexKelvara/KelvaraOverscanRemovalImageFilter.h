// The overscan wrapper: border removal on an engine image, answering the
// widths of the black borders it whitened (and, when asked, their profiles).
#pragma once

#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"
#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"

#include <cstdint>
#include <memory>
#include <vector>

/// One side's border profile: a depth per row (left, right) or column (top,
/// bottom), and the smallest smoothed depth.
struct KelvaraOverscanBorder
{
    std::vector<std::int32_t> depths;
    std::int16_t minDepth = 0;
};

/// The four sides: left, top, right, bottom.
struct KelvaraOverscanBorders
{
    KelvaraOverscanBorder side[4];
};

class KelvaraOverscanRemovalImageFilter;

class KelvaraOverscanRemovalImageFilterInternal
{
public:
    explicit KelvaraOverscanRemovalImageFilterInternal(const KelvaraOverscanRemovalImageFilter* settings)
        : m_Settings(settings)
    {
    }
    /// Whitens the borders in place; answers the border widths (left, top,
    /// right, bottom) and fills `profiles` when given.
    tagRECT cleanBorders(const std::shared_ptr<KelvaraImage>& image, KelvaraOverscanBorders* profiles) const;

private:
    const KelvaraOverscanRemovalImageFilter* m_Settings;
};

class KelvaraOverscanRemovalImageFilter
{
public:
    /// Largest border depth of each side in pixels; 0 means half the page.
    KelvaraOverscanRemovalImageFilter(std::int32_t left = 0, std::int32_t top = 0, std::int32_t right = 0,
                                      std::int32_t bottom = 0)
        : m_Left(left), m_Top(top), m_Right(right), m_Bottom(bottom)
    {
    }

    /// The widths of the black borders (left, top, right, bottom; 0 where
    /// none was found); the image is changed in place by the border removal.
    tagRECT detectOverscan(const std::shared_ptr<KelvaraImage>& image,
                           KelvaraOverscanBorders* profiles = nullptr) const;
    /// The same image with its borders whitened.
    std::shared_ptr<KelvaraImage> clearOverscan(const std::shared_ptr<KelvaraImage>& image) const;
    /// A new image without the borders (empty when there were none).
    std::shared_ptr<KelvaraImage> removeOverscan(const std::shared_ptr<KelvaraImage>& image) const;

    /// The page `input` cut at the border `widths` that detectOverscan found
    /// on `cleaned` (its copy, whitened there), keeping the input's pixels
    /// except the border left inside the cut where its inner edge is
    /// ragged: from each edge of the cut, along each row and each column,
    /// the pixels before the first black pixel that the border removal kept
    /// are white, as they are on the cleaned copy. Nothing behind that first
    /// kept pixel changes, so the page's content is the input's. Throws
    /// std::exception when the widths leave no page.
    static std::shared_ptr<KelvaraImage> cutAtBorders(const std::shared_ptr<KelvaraImage>& input,
                                                      const std::shared_ptr<KelvaraImage>& cleaned,
                                                      const tagRECT& widths);

    /// The engine's record of largest depths (low 16 bits of each value).
    tag_RECT maxWidths() const;

    std::int32_t m_Left;
    std::int32_t m_Top;
    std::int32_t m_Right;
    std::int32_t m_Bottom;
};
