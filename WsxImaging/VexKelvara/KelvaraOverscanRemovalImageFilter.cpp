#include "WsxImaging/VexKelvara/KelvaraOverscanRemovalImageFilter.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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

std::shared_ptr<KelvaraImage>
KelvaraOverscanRemovalImageFilter::clearOverscan(const std::shared_ptr<KelvaraImage>& image) const
{
    detectOverscan(image);
    return image;
}

std::shared_ptr<KelvaraImage>
KelvaraOverscanRemovalImageFilter::removeOverscan(const std::shared_ptr<KelvaraImage>& image) const
{
    const tagRECT widths = detectOverscan(image);
    return kelvara::cropImageWithMargins(image, -widths.left, -widths.top, -widths.right, -widths.bottom);
}

namespace
{
/// The first black pixel of a row of `width` pixels (white padding), or
/// `width` when there is none.
int firstBlack(const std::uint8_t* row, int width)
{
    const int bytes = (width + 7) / 8;
    for (int b = 0; b < bytes; ++b)
        if (row[b] != 0xFF)
            return std::min(width, 8 * b + __builtin_clz(~row[b] & 0xFFu) - 24);
    return width;
}

/// The last black pixel of a row of `width` pixels (white padding), or -1.
int lastBlack(const std::uint8_t* row, int width)
{
    for (int b = (width + 7) / 8 - 1; b >= 0; --b)
        if (row[b] != 0xFF)
            return 8 * b + 7 - __builtin_ctz(~row[b] & 0xFFu);
    return -1;
}
} // namespace

std::shared_ptr<KelvaraImage>
KelvaraOverscanRemovalImageFilter::cutAtBorders(const std::shared_ptr<KelvaraImage>& input,
                                                const std::shared_ptr<KelvaraImage>& cleaned, const tagRECT& widths)
{
    const auto cutOf = [&](const std::shared_ptr<KelvaraImage>& image) {
        return kelvara::cropImageWithMargins(image, -widths.left, -widths.top, -widths.right, -widths.bottom);
    };
    auto cut = cutOf(input);
    if (!cut)
        return input;
    const auto cleanCut = cutOf(cleaned);
    kelvara::FilterRun session;
    if (!_CheckImage(cut->GetHandle(), 2) || !_CheckImage(cleanCut->GetHandle(), 1))
        throw std::exception();
    tag__IMAGE* page = IMGPTR(cut->GetHandle());
    const tag__IMAGE* clean = IMGPTR(cleanCut->GetHandle());
    const int width = page->width, height = page->height;
    // Along the rows: white up to the first and from the last kept black
    // pixel (a row the border removal left white is white).
    for (int y = 0; y < height; ++y)
    {
        const int first = firstBlack(KvrRow(clean, y), width), last = lastBlack(KvrRow(clean, y), width);
        std::uint8_t* row = KvrRow(page, y);
        if (first > 0)
            KvrFillSpan(row, 0, first - 1, false);
        if (first < width && last < width - 1)
            KvrFillSpan(row, last + 1, width - 1, false);
    }
    // Down and up the columns: a column stays open (its pixels white) until
    // the cleaned copy holds a black pixel in it; eight columns a byte, and
    // only the bytes of columns still open are visited.
    const int bytes = (width + 7) / 8;
    std::vector<std::uint8_t> open(static_cast<std::size_t>(bytes));
    std::vector<int> openBytes;
    for (const bool down : {true, false})
    {
        std::fill(open.begin(), open.end(), 0xFF);
        openBytes.resize(static_cast<std::size_t>(bytes));
        for (int b = 0; b < bytes; ++b)
            openBytes[static_cast<std::size_t>(b)] = b;
        for (int i = 0; i < height && !openBytes.empty(); ++i)
        {
            const int y = down ? i : height - 1 - i;
            const std::uint8_t* cleanRow = KvrRow(clean, y);
            std::uint8_t* row = KvrRow(page, y);
            std::size_t kept = 0;
            for (const int b : openBytes)
            {
                open[b] &= cleanRow[b];
                row[b] |= open[b];
                if (open[b])
                    openBytes[kept++] = b;
            }
            openBytes.resize(kept);
        }
    }
    WhittenRightMargin(page);
    return cut;
}
