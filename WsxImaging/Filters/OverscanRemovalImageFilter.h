// Cuts away the black border that a scanner leaves around a smaller sheet
// ("overscanremoval"). The border is found on a bitonal copy, which the
// engine cleans along the border's ragged inner edge. A bitonal page is that
// cleaned copy, cut: the cut lies at the border's shallowest depth, and where
// the sheet's edge runs a pixel or two deeper (a straightened sheet's edge
// is never quite straight) the input would keep a line of border along the
// edge. Any other page is the input page itself, cut at the same place, so
// a colour page stays a colour page. On a grey or colour page that lies on
// a dark surround (photographed, book-scanned, under an open lid) the
// border is searched on a copy that shows the surround as ink
// (PageSurround.h); the adaptive threshold of the usual copy would show it
// white.
#pragma once

#include "WsxImaging/Filters/WsxImageFilter.h"
#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"

namespace wsximaging
{
class OverscanRemovalImageFilter : public WsxImageFilter
{
public:
    explicit OverscanRemovalImageFilter(const std::string& name);
    /// The filter has no settings: the map is accepted and ignored.
    OverscanRemovalImageFilter(const std::string& name, const Settings& settings);

    /// Always false: any page may carry a border.
    bool emptySettings() const override;
    /// The input itself when no border was found; otherwise the page cropped
    /// to the rectangle inside the borders (see overscanRect2ImageRectString),
    /// for a bitonal page with the border whitened where it reaches inside.
    std::shared_ptr<WsxImage> run(std::shared_ptr<WsxImage> image, Results& results) override;

    /// "left,top,right,bottom" of the part inside borders of the given
    /// widths on a page of `width` x `height`: right = width - right border,
    /// bottom = height - bottom border (edges as the crop filter reads them).
    static std::string overscanRect2ImageRectString(int left, int top, int right, int bottom, int width, int height);

    /// The widths (left, top, right, bottom) of the borders that run() cuts
    /// away from `image`; all 0 when it finds none.
    static tagRECT borderWidths(const std::shared_ptr<WsxImage>& image);
};
} // namespace wsximaging
