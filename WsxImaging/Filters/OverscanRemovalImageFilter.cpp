#include "WsxImaging/Filters/OverscanRemovalImageFilter.h"

#include "WsxImaging/Filters/CropImageFilter.h"
#include "WsxImaging/Filters/PageSurround.h"
#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraOverscanRemovalImageFilter.h"

namespace wsximaging
{
OverscanRemovalImageFilter::OverscanRemovalImageFilter(const std::string& name) : WsxImageFilter(name) {}

OverscanRemovalImageFilter::OverscanRemovalImageFilter(const std::string& name, const Settings&) : WsxImageFilter(name)
{
}

bool OverscanRemovalImageFilter::emptySettings() const
{
    return false;
}

std::string OverscanRemovalImageFilter::overscanRect2ImageRectString(int left, int top, int right, int bottom,
                                                                     int width, int height)
{
    return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(width - right) + "," +
           std::to_string(height - bottom);
}

namespace
{
// The borders of a page and, for a bitonal page, the page as it came and the
// copy the border removal whitened.
struct FoundBorders
{
    tagRECT widths{};
    std::shared_ptr<KelvaraImage> input;
    std::shared_ptr<KelvaraImage> cleaned;
};

FoundBorders findBorders(const std::shared_ptr<WsxImage>& image, bool bitonal)
{
    // A grey or colour page's dark surround is searched on a copy that shows
    // it as ink; the usual bitonal copy would show it white.
    const std::shared_ptr<WsxImage> surround = bitonal ? nullptr : surroundAsInk(image);
    FoundBorders found;
    found.cleaned = KelvaraImageConverter::ConvertFromWsxImage(surround ? surround : image);
    // The border removal whitens its copy in place; a bitonal page is cut
    // from a copy of the page as it came.
    if (bitonal)
        found.input = found.cleaned->Clone();
    tagRECT& borders = found.widths;
    borders = KelvaraOverscanRemovalImageFilter().detectOverscan(found.cleaned);
    // A surround found by its darkness may reach into a shaded part of the
    // page; the page's own bitonal copy shows the text there.
    if (surround && (borders.left != 0 || borders.top != 0 || borders.right != 0 || borders.bottom != 0))
        borders = withTextKept(image, borders);
    return found;
}

bool isBitonal(const std::shared_ptr<WsxImage>& image)
{
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    return info->colorFormat && info->colorFormat->isBitonal();
}
} // namespace

tagRECT OverscanRemovalImageFilter::borderWidths(const std::shared_ptr<WsxImage>& image)
{
    return findBorders(image, isBitonal(image)).widths;
}

std::shared_ptr<WsxImage> OverscanRemovalImageFilter::run(std::shared_ptr<WsxImage> image, Results&)
{
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const bool bitonal = isBitonal(image);
    const FoundBorders found = findBorders(image, bitonal);
    const tagRECT& borders = found.widths;
    if (borders.left == 0 && borders.top == 0 && borders.right == 0 && borders.bottom == 0)
        return image;
    // A cut at the widths would leave a line of the border wherever its
    // inner edge is ragged (a straightened sheet's is by a pixel), and the
    // automatic crop would keep it as content: on a bitonal page that line
    // is whitened, the page's own pixels are kept.
    if (bitonal && borders.left + borders.right < info->width && borders.top + borders.bottom < info->height)
        return KelvaraImageConverter::ConvertToWsxImage(
            KelvaraOverscanRemovalImageFilter::cutAtBorders(found.input, found.cleaned, borders));
    const std::string rectangle = overscanRect2ImageRectString(borders.left, borders.top, borders.right, borders.bottom,
                                                               info->width, info->height);
    CropImageFilter crop("", {{"rectangle", rectangle}});
    Results cropResults;
    return crop.run(image, cropResults);
}
} // namespace wsximaging
