#include "WsxImaging/VexKelvara/KelvaraOverscanRemovalImageFilter.h"

#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <memory>

tag_RECT KelvaraOverscanRemovalImageFilter::maxWidths() const
{
    return {static_cast<std::int16_t>(m_Left), static_cast<std::int16_t>(m_Top), static_cast<std::int16_t>(m_Right),
            static_cast<std::int16_t>(m_Bottom)};
}

tagRECT KelvaraOverscanRemovalImageFilterInternal::cleanBorders(const std::shared_ptr<KelvaraImage>& image,
                                                                KelvaraOverscanBorders* profiles) const
{
    kelvara::FilterRun session;
    const tag_RECT maxima = m_Settings->maxWidths();
    tagRECT content{};
    tag_IMGBORDERS* engineProfiles = nullptr;
    const int result =
        KVR_CleanBordersExt(image->GetHandle(), &maxima, &content, 1, profiles ? &engineProfiles : nullptr);
    // The profiles record is released on every path, the failing one too.
    std::unique_ptr<tag_IMGBORDERS, int (*)(tag_IMGBORDERS*)> owned(engineProfiles, KVR_FreeImgBorders);
    kelvaraCheck(result);
    if (profiles && engineProfiles)
        for (int s = 0; s < 4; ++s)
        {
            const tag_BORDER_PARAM& side = engineProfiles->side[s];
            KelvaraOverscanBorder& out = profiles->side[s];
            out.depths.assign(side.profile, side.profile + (side.profile ? side.length : 0));
            out.minDepth = side.minDepth;
        }
    // The content rectangle ends where the right and bottom borders begin.
    const int width = image->GetWidth(), height = image->GetHeight();
    return {content.left, content.top, content.right != 0 ? width - content.right : 0,
            content.bottom != 0 ? height - content.bottom : 0};
}

tagRECT KelvaraOverscanRemovalImageFilter::detectOverscan(const std::shared_ptr<KelvaraImage>& image,
                                                          KelvaraOverscanBorders* profiles) const
{
    return KelvaraOverscanRemovalImageFilterInternal(this).cleanBorders(image, profiles);
}

std::shared_ptr<KelvaraImage> KelvaraOverscanRemovalImageFilter::clearOverscan(
    const std::shared_ptr<KelvaraImage>& image) const
{
    detectOverscan(image);
    return image;
}

std::shared_ptr<KelvaraImage> KelvaraOverscanRemovalImageFilter::removeOverscan(
    const std::shared_ptr<KelvaraImage>& image) const
{
    const tagRECT widths = detectOverscan(image);
    return kelvara::cropImageWithMargins(image, -widths.left, -widths.top, -widths.right, -widths.bottom);
}
