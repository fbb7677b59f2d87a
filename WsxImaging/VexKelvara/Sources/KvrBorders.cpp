/*
 *  KvrBorders.cpp
 *
 *  Border removal (see KvrBorders.h): detection, profiles, bump repair,
 *  smoothing, the dark-page step, whitening and border noise, and the
 *  records they fill. Punch holes are in KvrPunchHoles.cpp.
 *
 *  Every window, span and profile value is clamped to the image, so pages
 *  of one pixel up to 32767 rows are read only inside their rows.
 *
 *  Dark pages: when a found side's border is deeper than 200 pixels, the
 *  page is inverted to measure the dark surround. A surround wider than 200
 *  pixels on a side is cut down to 160 around the sheet: the sheet and that
 *  much surround are cut out, cleaned as a page of their own, and pasted
 *  back onto a whitened page. The piece is built and cleaned before the page
 *  is touched, and the inversion is undone on every path, so a failure
 *  leaves the page as it was. A narrower surround is cleaned in two passes:
 *  sides deeper than 350 pixels wait for a second pass over the page.
 */
#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrMargins.h"
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
/* Fixed tunables of the detection and the bump repair. */
constexpr int min_WidthToMaxAverRatio = 2;
constexpr int max_MaxAverToAverRatio = 10;
constexpr int bump_height = 10;
constexpr int bump_marg = 10;
constexpr int bump_min_white = 3;
constexpr int kSmoothOffsets[] = {-10, -5, 0, 5, 10};
/* Dark pages: a border deeper than kDarkDepth makes the page dark; a dark
 * surround wider than that is cut down to kKeptSurround around the sheet;
 * sides deeper than kSecondPassDepth wait for a second pass. */
constexpr int kDarkDepth = 200;
constexpr int kKeptSurround = 160;
constexpr int kSecondPassDepth = 350;

tag_BRDR_PARAM defaultBorderParam()
{
    tag_BRDR_PARAM p{};
    p.nAverThr = 30;
    p.nGap = 16;
    p.nInitWidth = 10;
    p.nExtend = 5;
    p.nNoiseAlong = 5;
    p.nNoiseAcross = 5;
    p.nNoisePixels = 150;
    p.nNoiseReserved = 0;
    p.bRepair = 1;
    p.bRemoveBump = 0;
    return p;
}

/* A side seen in its own depth coordinates: depth 0 is the image edge, lines
 * run along the edge (rows for left and right, columns for top and bottom). */
struct SideView
{
    tag__IMAGE* image;
    int side;
    int depthExtent() const { return side == kKvrSideLeft || side == kKvrSideRight ? image->width : image->height; }
    bool black(int line, int depth) const
    {
        switch (side)
        {
        case kKvrSideLeft:
            return IsBlackPixel(image, depth, line);
        case kKvrSideRight:
            return IsBlackPixel(image, image->width - depth, line);
        case kKvrSideTop:
            return IsBlackPixel(image, line, depth);
        default:
            return IsBlackPixel(image, line, image->height - depth);
        }
    }
};

/* Largest depth a side may reach: the caller's, or half the page. */
int sideMaximum(int given, int extent)
{
    return (given <= 0 || given > extent / 2) ? extent / 2 : given;
}

/* Step 3 for the left (top) side: byte columns (bands) from the edge. */
void detectNear(const tag__IMAGE* image, const tag_BRDR_PARAM& p, bool horizontal, tag_BORDER_PARAM& border)
{
    const int W = image->width, H = image->height, extent = horizontal ? W : H, across = horizontal ? H : W;
    const int count = horizontal ? image->rowBytes / 2 : H / 16;
    const int maximum = horizontal ? p.rMaxWidth.left : p.rMaxWidth.top;
    int first = 0, stop = count, largest = 0, light = 0;
    bool found = false;
    for (int c = 0; c < count; ++c)
    {
        const int measure = horizontal ? GetAverLRInt(image, c) : GetAverTBInt(image, c);
        largest = std::max(largest, measure);
        if (measure > p.nAverThr)
        {
            if (!found)
            {
                found = true;
                first = 8 * c;
            }
            if (across / largest <= min_WidthToMaxAverRatio && largest / measure >= max_MaxAverToAverRatio)
            {
                stop = c;
                break;
            }
        }
        else if (found || ++light >= (p.nGap + 4) / 8)
        {
            stop = c;
            break;
        }
    }
    if (!found)
        return;
    int nearEdge = first, farEdge = 8 * stop + 7 + (stop > 5 ? stop : 0);
    const int depth = farEdge - nearEdge + 1;
    if (depth < 16 && depth > extent / 2)
        nearEdge = farEdge - extent / 2;
    farEdge = std::min(farEdge, maximum);
    if (maximum != 0 && maximum < extent - 1 && nearEdge > farEdge)
    {
        nearEdge = 0;
        farEdge = maximum;
    }
    nearEdge = std::clamp(nearEdge, 0, extent - 1);
    farEdge = std::clamp(farEdge, nearEdge, extent - 1);
    border.found = 1;
    if (horizontal)
        border.rect = {static_cast<std::int16_t>(nearEdge), 0, static_cast<std::int16_t>(farEdge),
                       static_cast<std::int16_t>(H - 1)};
    else
        border.rect = {0, static_cast<std::int16_t>(nearEdge), static_cast<std::int16_t>(W - 1),
                       static_cast<std::int16_t>(farEdge)};
}

/* Step 3 for the right (bottom) side: from the far edge inward. */
void detectFar(const tag__IMAGE* image, const tag_BRDR_PARAM& p, bool horizontal, tag_BORDER_PARAM& border)
{
    const int W = image->width, H = image->height, extent = horizontal ? W : H, across = horizontal ? H : W;
    const int start = horizontal ? (W + 7) / 8 - 1 : (H - 1) / 8;
    const int maximum = horizontal ? p.rMaxWidth.right : p.rMaxWidth.bottom;
    const int units = horizontal ? image->rowBytes : H / 8;
    auto inRange = [&](int c) { return horizontal ? c >= image->rowBytes / 2 : c > H / 16; };
    int outer = 0, stop = -1, largest = 0, light = 0, required = max_MaxAverToAverRatio;
    bool found = false;
    int c = start;
    for (; inRange(c) && c >= 0; --c)
    {
        const int measure = horizontal ? GetAverLRInt(image, c) : GetAverTBInt(image, c);
        largest = std::max(largest, measure);
        if (measure > p.nAverThr)
        {
            if (!found)
            {
                found = true;
                outer = std::min(8 * c + 7, extent - 1);
            }
            if (across / largest <= min_WidthToMaxAverRatio)
            {
                const int q = largest / measure;
                if (!horizontal)
                {
                    if (q >= max_MaxAverToAverRatio)
                        break;
                }
                else if (q >= required)
                    break;
                else if (2 * q >= required)
                    --required;
                else
                    required = max_MaxAverToAverRatio;
            }
        }
        else if (found || ++light >= (p.nGap + 4) / 8)
            break;
    }
    if (!found)
        return;
    stop = std::max(c, 0);
    int inner = 8 * stop - (units - stop > 5 ? units - stop : 0);
    int farEdge = outer;
    const int depth = farEdge - inner + 1;
    if (depth < 16 && depth > extent / 2)
        farEdge = inner + extent / 2;
    if (extent - inner > maximum)
        inner = extent - maximum;
    if (inner > farEdge && maximum < extent)
    {
        inner = extent - 1 - maximum;
        farEdge = extent - 1;
    }
    inner = std::clamp(inner, 0, extent - 1);
    farEdge = std::clamp(farEdge, inner, extent - 1);
    border.found = 1;
    if (horizontal)
        border.rect = {static_cast<std::int16_t>(inner), 0, static_cast<std::int16_t>(farEdge),
                       static_cast<std::int16_t>(H - 1)};
    else
        border.rect = {0, static_cast<std::int16_t>(inner), static_cast<std::int16_t>(W - 1),
                       static_cast<std::int16_t>(farEdge)};
}

/* The side's rectangle as depths from its own edge: [outer, inner] and the
 * lines along the edge [firstLine, lastLine]. */
struct DepthFrame
{
    int outer, inner, firstLine, lastLine;
};
DepthFrame frameOf(const tag__IMAGE* image, int side, const tag_RECT& r)
{
    switch (side)
    {
    case kKvrSideLeft:
        return {r.left, r.right, r.top, r.bottom};
    case kKvrSideRight:
        return {image->width - r.right, image->width - r.left, r.top, r.bottom};
    case kKvrSideTop:
        return {r.top, r.bottom, r.left, r.right};
    default:
        return {image->height - r.bottom, image->height - r.top, r.left, r.right};
    }
}

/* Step 4: the depth of the border's ragged inner edge on each line. */
void followProfile(const SideView& view, const tag_BRDR_PARAM& p, tag_BORDER_PARAM& border)
{
    const DepthFrame f = frameOf(view.image, view.side, border.rect);
    const int extent = view.depthExtent();
    const int deepest = std::min(f.inner + std::max<int>(p.nExtend - 1, 0), extent - 1);
    for (int line = f.firstLine; line <= f.lastLine; ++line)
    {
        int d = f.inner;
        if (view.black(line, d))
            while (d + 1 <= deepest && view.black(line, d + 1))
                ++d;
        else
            while (d > f.outer && !view.black(line, d))
                --d;
        border.profile[line] = static_cast<std::int16_t>(d);
    }
}

/* Step 6: where the profile jumps by more than bump_height (the border
 * touches something that juts into the page), cut it back at the first gap
 * of bump_min_white white pixels past the depth before the jump. */
void repairBumps(const SideView& view, tag_BORDER_PARAM& border)
{
    const DepthFrame f = frameOf(view.image, view.side, border.rect);
    std::int16_t* profile = border.profile;
    bool open = false;
    int p0 = 0, base = 0;
    for (int line = f.firstLine + bump_marg; line <= f.lastLine - bump_marg; ++line)
    {
        if (!open)
        {
            if (profile[line] > profile[line - 3] + bump_height)
            {
                open = true;
                p0 = profile[line - 3];
                base = std::max(p0 - 3, 0);
            }
        }
        else if (!(profile[line] >= p0 + bump_height || profile[line] <= profile[line + 3] + bump_height))
            open = false;
        if (!open)
            continue;
        int whiteRun = 0;
        for (int d = base + 1; d <= profile[line]; ++d)
        {
            if (view.black(line, d))
            {
                whiteRun = 0;
                continue;
            }
            if (++whiteRun == bump_min_white)
            {
                profile[line] = static_cast<std::int16_t>(d - bump_min_white);
                break;
            }
        }
    }
}

void whitenSpan(tag__IMAGE* image, int first, int last, int row)
{
    first = std::max(first, 0);
    last = std::min(last, image->width - 1);
    if (row >= 0 && row < image->height && first <= last)
        KvrFillSpan(KvrRow(image, row), first, last, false);
}

void whitenColumn(tag__IMAGE* image, int x, int firstRow, int lastRow)
{
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, image->height - 1);
    for (int y = firstRow; y <= lastRow; ++y)
        SetWhitePixel(image, x, y);
}

std::int64_t blackPixels(const tag__IMAGE* image)
{
    // KvrCountBlack sees the padding white, which the engine keeps so.
    return KvrCountBlack(image);
}

int progress(tag__IMAGE* image, int step)
{
    return ServerDoCallBack(IMGHND(image), kKvrProgressBorders, step);
}

/* Inverts the page for as long as it lives (the padding stays white). */
class InvertedPage
{
public:
    explicit InvertedPage(tag__IMAGE* image) : m_image(image) { _KvrInvertPtr(m_image, 1, 0); }
    ~InvertedPage() { _KvrInvertPtr(m_image, 1, 0); }
    InvertedPage(const InvertedPage&) = delete;
    InvertedPage& operator=(const InvertedPage&) = delete;

private:
    tag__IMAGE* m_image;
};

/* The dark-page step's outcome: either the page is done (`result`), or
 * the whitening goes on, with `dropped` telling whether a found side was
 * left to a second pass. */
struct DarkPageOutcome
{
    bool done;
    int result;
    bool dropped;
};

/*!
 *  cleanDarkPage
 *
 *      Input:  image (a page with a border deeper than kDarkDepth)
 *              p (parameters, passed on to the piece's pass)
 *              content (out, or null: the sheet inside the surround)
 *              profilesOut (out, or null: the piece's profiles replace the
 *                           page's; `replaced` is set when they did)
 *              side (the page's four borders; deep ones may be dropped)
 *      Return: the outcome
 *
 *  Notes:
 *      (1) The surround is measured as the white margins of the inverted
 *          page. A page with no sheet at all (all black) is cleaned as
 *          borders.
 *      (2) The content rectangle is the sheet's, as for any border (see
 *          _KvrBorderRemovalExt): left and top at its first pixel, right
 *          and bottom at the first pixel past it, 0 for a side without
 *          surround.
 */
DarkPageOutcome cleanDarkPage(tag__IMAGE* image, tag_BRDR_PARAM* p, tagRECT* content, tag_IMGBORDERS** profilesOut,
                              tag_BORDER_PARAM* side, bool& replaced)
{
    auto kept = [](std::int16_t width) {
        return static_cast<std::int16_t>(width > kDarkDepth ? kKeptSurround : width);
    };
    tag_MARGINS surround{};
    int pieceHandle = 0;
    {
        const InvertedPage inverted(image);
        if (GetMarginLocal(image, &surround, nullptr) != 1)
            return {false, 0, false};
        if (surround.left <= kDarkDepth && surround.top <= kDarkDepth && surround.right <= kDarkDepth &&
            surround.bottom <= kDarkDepth)
        {
            bool dropped = false;
            auto leaveToSecondPass = [&](int a, int b) {
                for (int s : {a, b})
                    if (side[s].found)
                    {
                        side[s].found = 0;
                        dropped = true;
                    }
            };
            if (std::max(side[kKvrSideTop].minDepth, side[kKvrSideBottom].minDepth) > kSecondPassDepth)
                leaveToSecondPass(kKvrSideTop, kKvrSideBottom);
            if (std::max(side[kKvrSideLeft].minDepth, side[kKvrSideRight].minDepth) > kSecondPassDepth)
                leaveToSecondPass(kKvrSideLeft, kKvrSideRight);
            return {false, 0, dropped};
        }
        const tag_MARGINS wanted{kept(surround.left), kept(surround.top), kept(surround.right), kept(surround.bottom)};
        pieceHandle = SetMarginsLocalPtrEx(IMGHND(image), image, &surround, &wanted, nullptr);
        if (pieceHandle < 0)
            return {true, pieceHandle, false};
    }
    struct PieceGuard
    {
        int handle;
        ~PieceGuard() { DeleteImageLocal(handle); }
    } guard{pieceHandle};
    tag__IMAGE* piece = IMGPTR(pieceHandle);
    _KvrInvertPtr(piece, 1, 0);
    const int cleaned = BorderRemovalLocalEx(piece, p, 2, nullptr, profilesOut);
    replaced = profilesOut != nullptr;
    if (cleaned < 0)
        return {true, cleaned, false};

    // Only now, with the piece cleaned, is the page itself changed.
    const int W = image->width, H = image->height;
    const int x = std::clamp(surround.left - kept(surround.left), 0, W - 1);
    const int y = std::clamp(surround.top - kept(surround.top), 0, H - 1);
    std::fill(image->bits, image->bits + static_cast<std::size_t>(H) * image->rowBytes, std::uint8_t{0xFF});
    ServerCopyRectangle(image->bits, image->rowBytes, x, y, piece->bits, piece->rowBytes, 0, 0,
                        std::min<int>(piece->width, W - x), std::min<int>(piece->height, H - y));
    if (content)
        *content = tagRECT{surround.left, surround.top, surround.right > 0 ? W - surround.right : 0,
                           surround.bottom > 0 ? H - surround.bottom : 0};
    return {true, 1, false};
}
} // namespace

int KvrAllocImgBorders(tag_IMGBORDERS** out)
{
    if (!out)
        return 0;
    *out = new (std::nothrow) tag_IMGBORDERS{};
    return *out ? 0 : KVR_ERR_MEMORY;
}

int KvrFreeImgBorders(tag_IMGBORDERS* borders)
{
    if (!borders)
        return 0;
    for (tag_BORDER_PARAM& side : borders->side)
        delete[] side.profile;
    delete borders;
    return 0;
}

int KvrAllocRectSet(tag_RECTSET** out)
{
    if (!out)
        return 0;
    *out = new (std::nothrow) tag_RECTSET{};
    return *out ? 0 : KVR_ERR_MEMORY;
}

int KvrFreeRectSet(tag_RECTSET* set)
{
    if (!set)
        return 0;
    delete[] set->rects;
    delete set;
    return 0;
}

int KvrRectSetAppend(tag_RECTSET* set, const tag_RECT& rect)
{
    if (set->count == set->capacity)
    {
        const std::int64_t capacity = set->capacity ? 2 * set->capacity : 8;
        tag_RECT* grown = new (std::nothrow) tag_RECT[static_cast<std::size_t>(capacity)];
        if (!grown)
            return KVR_ERR_MEMORY;
        std::copy(set->rects, set->rects + set->count, grown);
        delete[] set->rects;
        set->rects = grown;
        set->capacity = capacity;
    }
    set->rects[set->count++] = rect;
    return 0;
}

int GetAverLRInt(const tag__IMAGE* image, int column)
{
    const int W = image->width, H = image->height;
    const int firstX = 8 * column, endX = std::min(firstX + 8, W);
    if (column < 0 || firstX >= W)
        return 0;
    int blacks[8] = {}, runs[8] = {};
    std::uint8_t previous = 0; // black bits of the row above
    for (int y = 0; y < H; ++y)
    {
        const std::uint8_t current = static_cast<std::uint8_t>(~KvrRow(image, y)[column]);
        const std::uint8_t starts = static_cast<std::uint8_t>(current & ~previous);
        if (current)
            for (int bit = 0; bit < 8; ++bit)
            {
                const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> bit);
                blacks[bit] += (current & mask) != 0;
                runs[bit] += (starts & mask) != 0;
            }
        previous = current;
    }
    int best = 0;
    for (int x = firstX; x < endX; ++x)
    {
        const int bit = x - firstX;
        if (blacks[bit] > H / 5 && runs[bit] > 0)
            best = std::max(best, blacks[bit] / runs[bit]);
    }
    return best;
}

int GetAverTBInt(const tag__IMAGE* image, int band)
{
    const int W = image->width, H = image->height;
    const int firstY = 8 * band, endY = std::min(firstY + 8, H - 1);
    int best = 0;
    tagScanline list;
    for (int y = std::max(firstY, 0); y < endY; ++y)
    {
        _ExtractIntervals(image, 0, W, y, &list);
        long black = 0;
        for (const tagInterval& run : list.runs)
            black += run.last - run.first + 1;
        if (black > W / 5 && list.count() > 0)
            best = std::max(best, static_cast<int>(black / list.count()));
    }
    return best;
}

int SmoothHist(std::int16_t* profile, long length, long from, long to)
{
    from = std::max(from, 0L);
    to = std::min(to, length - 1);
    if (!profile || from > to)
        return 32000;
    std::vector<std::int16_t> original;
    try
    {
        original.assign(profile + from, profile + to + 1);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    int smallest = 32000;
    for (long i = from; i <= to; ++i)
    {
        long sum = 0, n = 0;
        for (int offset : kSmoothOffsets)
            if (i + offset >= from && i + offset <= to)
            {
                sum += original[static_cast<std::size_t>(i + offset - from)];
                ++n;
            }
        profile[i] = static_cast<std::int16_t>(std::max<long>(profile[i], sum / n));
        smallest = std::min<int>(smallest, profile[i]);
    }
    return smallest;
}

void RemoveHistBump(std::int16_t* profile, long length)
{
    long open = -1;
    int before = 0;
    for (long i = 1; i < length; ++i)
    {
        if (open < 0)
        {
            if (profile[i] - profile[i - 1] > bump_marg)
            {
                open = i;
                before = profile[i - 1];
            }
        }
        else if (profile[i - 1] - profile[i] > bump_marg && std::abs(profile[i] - before) <= bump_marg)
        {
            std::fill(profile + open, profile + i, static_cast<std::int16_t>(0));
            open = -1;
        }
    }
    // A bump still open at the end has no closing fall: it stays.
}

int _RemoveBorderNoise(tag__IMAGE* image, const tag_RECT* area, const tag_NOISE_PARAM* param, int side)
{
    if (!image || !area || !param)
        return KVR_ERR_PARAM;
    if (param->repair < 0)
        return KVR_ERR_PARAM;
    if (param->maxWidth == 0 || param->maxHeight == 0 || param->maxPixels == 0)
        return 0;
    const tag_RECT clipped{static_cast<std::int16_t>(std::max<int>(area->left, 0)),
                           static_cast<std::int16_t>(std::max<int>(area->top, 0)),
                           static_cast<std::int16_t>(std::min<int>(area->right, image->width - 1)),
                           static_cast<std::int16_t>(std::min<int>(area->bottom, image->height - 1))};
    if (clipped.left > clipped.right || clipped.top > clipped.bottom)
        return 0;
    std::vector<tag_RECT> boxes;
    const int walked = KvrWalkObjects(IMGHND(image), &clipped, nullptr, [&](const tag_OBJECT& o) -> int {
        const bool atLeft = o.left <= clipped.left, atRight = o.right >= clipped.right;
        const bool atTop = o.top <= clipped.top, atBottom = o.bottom >= clipped.bottom;
        if ((atLeft && !(param->edges & kKvrEdgeLeft)) || (atRight && !(param->edges & kKvrEdgeRight)) ||
            (atTop && !(param->edges & kKvrEdgeTop)) || (atBottom && !(param->edges & kKvrEdgeBottom)))
            return 0;
        const int w = o.right - o.left, h = o.bottom - o.top;
        const bool small = w < param->maxWidth && h < param->maxHeight && o.pixels <= param->maxPixels;
        const bool thinAlongEdge = ((side == 1 && atLeft) || (side == 2 && atRight))   ? w < param->maxWidth
                                   : ((side == 4 && atTop) || (side == 8 && atBottom)) ? h < param->maxHeight
                                                                                       : false;
        if (small || thinAlongEdge)
            boxes.push_back({o.left, o.top, o.right, o.bottom});
        return 0;
    });
    if (walked != 0)
        return walked;
    for (const tag_RECT& box : boxes)
        for (int y = box.top; y <= box.bottom; ++y)
            KvrFillSpan(KvrRow(image, y), box.left, box.right, false);
    return boxes.empty() ? 0 : 1;
}

int BorderRemovalLocalEx(tag__IMAGE* image, tag_BRDR_PARAM* p, int level, tagRECT* content,
                         tag_IMGBORDERS** profilesOut)
{
    tag_IMGBORDERS* borders = nullptr;
    if (KvrAllocImgBorders(&borders) < 0)
        return KVR_ERR_MEMORY;
    // Handed out or freed on every path; a second pass hands out its own.
    struct Handover
    {
        tag_IMGBORDERS*& borders;
        tag_IMGBORDERS** out;
        bool replaced = false;
        ~Handover()
        {
            if (out && !replaced)
            {
                KvrFreeImgBorders(*out == borders ? nullptr : *out);
                *out = borders;
            }
            else
                KvrFreeImgBorders(borders);
        }
    } handover{borders, profilesOut};
    if (profilesOut)
        *profilesOut = nullptr;

    const int W = image->width, H = image->height;
    if (!progress(image, 0))
        return KVR_ERR_CANCELLED;
    if (p->nMode != 0 && blackPixels(image) * 10 > static_cast<std::int64_t>(W) * H * 7)
        return 0;
    if (!progress(image, 1))
        return KVR_ERR_CANCELLED;

    p->rMaxWidth.left = static_cast<std::int16_t>(sideMaximum(p->rMaxWidth.left, W));
    p->rMaxWidth.right = static_cast<std::int16_t>(sideMaximum(p->rMaxWidth.right, W));
    p->rMaxWidth.top = static_cast<std::int16_t>(sideMaximum(p->rMaxWidth.top, H));
    p->rMaxWidth.bottom = static_cast<std::int16_t>(sideMaximum(p->rMaxWidth.bottom, H));
    const int maxima[4] = {p->rMaxWidth.left, p->rMaxWidth.top, p->rMaxWidth.right, p->rMaxWidth.bottom};

    tag_BORDER_PARAM* side = borders->side;
    side[kKvrSideLeft].rect = {0, 0, static_cast<std::int16_t>(std::min<int>(p->nInitWidth, W - 1)),
                               static_cast<std::int16_t>(H - 1)};
    side[kKvrSideRight].rect = {static_cast<std::int16_t>(std::max<int>(W - 1 - p->nInitWidth, 0)), 0,
                                static_cast<std::int16_t>(W - 1), static_cast<std::int16_t>(H - 1)};
    side[kKvrSideTop].rect = {0, 0, static_cast<std::int16_t>(W - 1),
                              static_cast<std::int16_t>(std::min<int>(p->nInitWidth, H - 1))};
    side[kKvrSideBottom].rect = {0, static_cast<std::int16_t>(std::max<int>(H - 1 - p->nInitWidth, 0)),
                                 static_cast<std::int16_t>(W - 1), static_cast<std::int16_t>(H - 1)};
    detectNear(image, *p, true, side[kKvrSideLeft]);
    detectNear(image, *p, false, side[kKvrSideTop]);
    detectFar(image, *p, true, side[kKvrSideRight]);
    detectFar(image, *p, false, side[kKvrSideBottom]);

    for (int s = 0; s < 4; ++s)
    {
        const long length = (s == kKvrSideLeft || s == kKvrSideRight) ? H : W;
        side[s].profile = new (std::nothrow) std::int16_t[static_cast<std::size_t>(length)]();
        if (!side[s].profile)
            return KVR_ERR_MEMORY;
        side[s].length = length;
        side[s].minDepth = 0; // a side without a border takes no part in the depths
        if (!side[s].found)
            continue;
        const SideView view{image, s};
        followProfile(view, *p, side[s]);
        if (p->bRemoveBump)
            RemoveHistBump(side[s].profile, length);
        if (p->bRepair)
            repairBumps(view, side[s]);
        const DepthFrame f = frameOf(image, s, side[s].rect);
        const int smallest = SmoothHist(side[s].profile, length, f.firstLine, f.lastLine);
        if (smallest < 0)
            return KVR_ERR_MEMORY;
        side[s].minDepth = static_cast<std::int16_t>(std::min(smallest, 32000));
    }

    bool droppedFound = false;
    if (level == 1 && std::max({side[0].minDepth, side[1].minDepth, side[2].minDepth, side[3].minDepth}) > kDarkDepth)
    {
        const DarkPageOutcome dark = cleanDarkPage(image, p, content, profilesOut, side, handover.replaced);
        if (dark.done)
            return dark.result;
        droppedFound = dark.dropped;
    }

    if (!progress(image, 7))
        return KVR_ERR_CANCELLED;
    int result = 0;
    // A second pass goes on from the first pass' content rectangle.
    tagRECT area = content ? *content : tagRECT{};
    const tag_NOISE_PARAM acrossX{p->nNoiseAcross, p->nNoiseAlong, p->nNoisePixels, p->nNoiseReserved, 0};
    const tag_NOISE_PARAM acrossY{p->nNoiseAlong, p->nNoiseAcross, p->nNoisePixels, p->nNoiseReserved, 0};
    auto noise = [&](const tag_BORDER_PARAM& border, tag_NOISE_PARAM limits, std::uint8_t edges, int code) {
        limits.edges = edges;
        const int removed = _RemoveBorderNoise(image, &border.rect, &limits, code);
        if (removed < 0)
            return removed;
        result |= removed;
        return 0;
    };
    if (side[kKvrSideLeft].found)
    {
        const tag_BORDER_PARAM& b = side[kKvrSideLeft];
        for (int y = b.rect.top; y <= b.rect.bottom; ++y)
            whitenSpan(image, 0, b.profile[y], y);
        // Past the border's last pixel, at most the largest depth allowed.
        area.left = std::min<int>(std::max<int>(area.left, b.minDepth + 1), maxima[kKvrSideLeft]);
        result = 1;
        if (const int failed = noise(b, acrossX, 0x0D, 1))
            return failed;
    }
    if (side[kKvrSideRight].found)
    {
        const tag_BORDER_PARAM& b = side[kKvrSideRight];
        for (int y = b.rect.top; y <= b.rect.bottom; ++y)
            whitenSpan(image, std::max<int>(W - b.profile[y], b.rect.left), W - 1, y);
        int right = W - b.minDepth;
        if (area.right != 0)
            right = std::min<int>(right, area.right);
        right = std::max(right, W - maxima[kKvrSideRight]);
        area.right = right;
        result = 1;
        if (const int failed = noise(b, acrossX, 0x0E, 2))
            return failed;
    }
    if (side[kKvrSideTop].found)
    {
        const tag_BORDER_PARAM& b = side[kKvrSideTop];
        for (int x = b.rect.left; x <= b.rect.right; ++x)
            whitenColumn(image, x, 0, std::min<int>(b.profile[x], b.rect.bottom));
        area.top = std::min<int>(std::max<int>(area.top, b.minDepth + 1), maxima[kKvrSideTop]);
        result = 1;
        if (const int failed = noise(b, acrossY, 0x07, 4))
            return failed;
    }
    if (side[kKvrSideBottom].found)
    {
        const tag_BORDER_PARAM& b = side[kKvrSideBottom];
        for (int x = b.rect.left; x <= b.rect.right; ++x)
            whitenColumn(image, x, H - 1 - std::min<int>(b.profile[x], H - b.rect.top), H - 1);
        int bottom = H - b.minDepth;
        if (area.bottom != 0)
            bottom = std::min<int>(bottom, area.bottom);
        bottom = std::max(bottom, H - maxima[kKvrSideBottom]);
        area.bottom = bottom;
        result = 1;
        if (const int failed = noise(b, acrossY, 0x0B, 8))
            return failed;
    }
    if (!progress(image, 8))
        return KVR_ERR_CANCELLED;
    if (content)
        *content = area;
    if (droppedFound)
    {
        const int second = BorderRemovalLocalEx(image, p, 2, content, profilesOut);
        handover.replaced = profilesOut != nullptr;
        if (second < 0)
            return second;
        result |= second;
    }
    return result;
}

int _KvrBorderRemovalExt(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode, tag_IMGBORDERS** profiles)
{
    if (content)
        *content = tagRECT{};
    if (profiles)
        *profiles = nullptr;
    const int opened = KvrOpenForWriting(handle);
    if (opened < 0)
        return opened;
    tag_BRDR_PARAM param = defaultBorderParam();
    if (maxWidths)
        param.rMaxWidth = *maxWidths;
    param.nMode = mode;
    int result;
    {
        KvrProgressScope scope(opened);
        result = BorderRemovalLocalEx(IMGPTR(opened), &param, 1, content, profiles);
    }
    ServerImageClose(handle, opened, result == 1 ? 2 : 1);
    return result;
}

int _KvrBorderRemovalEx(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode)
{
    return _KvrBorderRemovalExt(handle, maxWidths, content, mode, nullptr);
}
