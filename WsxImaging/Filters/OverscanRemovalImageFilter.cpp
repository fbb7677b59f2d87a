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

std::shared_ptr<WsxImage> OverscanRemovalImageFilter::run(std::shared_ptr<WsxImage> image, Results&)
{
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const bool bitonal = info->colorFormat && info->colorFormat->isBitonal();
    // A grey or colour page's dark surround is searched on a copy that shows
    // it as ink; the usual bitonal copy would show it white.
    const std::shared_ptr<WsxImage> surround = bitonal ? nullptr : surroundAsInk(image);
    const std::shared_ptr<KelvaraImage> page = KelvaraImageConverter::ConvertFromWsxImage(surround ? surround : image);
    // The border removal whitens its copy in place; a bitonal page is cut
    // from a copy of the page as it came.
    const std::shared_ptr<KelvaraImage> input = bitonal ? page->Clone() : nullptr;
    tagRECT borders = KelvaraOverscanRemovalImageFilter().detectOverscan(page);
    // A surround found by its darkness may reach into a shaded part of the
    // page; the page's own bitonal copy shows the text there.
    if (surround && (borders.left != 0 || borders.top != 0 || borders.right != 0 || borders.bottom != 0))
        borders = withTextKept(image, borders);
    if (borders.left == 0 && borders.top == 0 && borders.right == 0 && borders.bottom == 0)
        return image;
    // A cut at the widths would leave a line of the border wherever its
    // inner edge is ragged (a straightened sheet's is by a pixel), and the
    // automatic crop would keep it as content: on a bitonal page that line
    // is whitened, the page's own pixels are kept.
    if (bitonal && borders.left + borders.right < info->width && borders.top + borders.bottom < info->height)
        return KelvaraImageConverter::ConvertToWsxImage(
            KelvaraOverscanRemovalImageFilter::cutAtBorders(input, page, borders));
    const std::string rectangle = overscanRect2ImageRectString(borders.left, borders.top, borders.right, borders.bottom,
                                                               info->width, info->height);
    CropImageFilter crop("", {{"rectangle", rectangle}});
    Results cropResults;
    return crop.run(image, cropResults);
}
} // namespace wsximaging
