#include "WsxImaging/Filters/PageSurround.h"

#include "WsxImaging/Filters/CropImageFilter.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"
#include "WsxImaging/WsxImageImpl.h"

#include <algorithm>
#include <array>
#include <climits>
#include <tuple>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wsximaging
{
namespace
{
// Below this a page has no room for a surround worth finding.
constexpr std::size_t kSmallestSide = 64;

class Histogram
{
public:
    void add(std::uint8_t value)
    {
        ++m_Counts[value];
        ++m_Total;
    }
    /// The smallest level that at least `share` of the values reach or stay
    /// below.
    int level(double share) const
    {
        const auto wanted = static_cast<std::uint64_t>(share * static_cast<double>(m_Total));
        std::uint64_t seen = 0;
        for (int v = 0; v < 256; ++v)
            if ((seen += m_Counts[static_cast<std::size_t>(v)]) > wanted)
                return v;
        return 255;
    }

private:
    std::array<std::uint64_t, 256> m_Counts{};
    std::uint64_t m_Total = 0;
};

// The grey buffer of a page, `width` x `height`, read row by row.
struct Grey
{
    const std::vector<std::uint8_t>& pixels;
    std::size_t width;
    std::size_t height;
    std::uint8_t at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

// The median grey level of the outermost `depth` lines of each side: left,
// top, right, bottom.
std::array<int, 4> sideLevels(const Grey& g, std::size_t depth)
{
    std::array<Histogram, 4> sides;
    for (std::size_t d = 0; d < depth; ++d)
    {
        for (std::size_t y = 0; y < g.height; ++y)
        {
            sides[0].add(g.at(d, y));
            sides[2].add(g.at(g.width - 1 - d, y));
        }
        for (std::size_t x = 0; x < g.width; ++x)
        {
            sides[1].add(g.at(x, d));
            sides[3].add(g.at(x, g.height - 1 - d));
        }
    }
    return {sides[0].level(0.5), sides[1].level(0.5), sides[2].level(0.5), sides[3].level(0.5)};
}

// The paper: a light level of the middle of the page, where the page lies
// whatever surrounds it (every other pixel of every other row).
int paperLevel(const Grey& g)
{
    Histogram middle;
    for (std::size_t y = g.height / 5; y < g.height - g.height / 5; y += 2)
        for (std::size_t x = g.width / 5; x < g.width - g.width / 5; x += 2)
            middle.add(g.at(x, y));
    return middle.level(0.9);
}

// The surround of one side (0 left, 1 top, 2 right, 3 bottom), line by line
// (rows for the left and right, columns for the top and bottom). A line's
// surround begins where most of `depth` pixels in a row are dark: at the
// edge, or past a light patch lying on the surround (a glare on a
// scanner's lid, an object on the desk) within an eighth of the page
// across. It runs on inward until three pixels in a row stand clearly
// above the line's own dark level there (an eighth of the way to the
// paper, at least 12 levels, so the grain of a desk or a shadow's gradient
// stays surround), at most half the page across. Each pixel is the mean of
// its line and the two beside it, which quiets the grain. `mark(x, y)` is
// called for every surround pixel.
template <typename Mark>
void markSurround(const Grey& g, int side, std::size_t depth, int paper, int darkLimit, Mark mark)
{
    const bool rows = side == 0 || side == 2;
    const std::size_t lines = rows ? g.height : g.width, across = rows ? g.width : g.height;
    const std::size_t reach = across / 2, start = across / 8;
    std::vector<std::size_t> ends(lines, 0);
    std::vector<int> values(reach);
    std::vector<int> outermost;
    for (std::size_t line = 0; line < lines; ++line)
    {
        // The line's pixels from this side's edge inward, read as far as
        // the walk goes.
        const std::size_t first = line == 0 ? 0 : line - 1, last = std::min(lines - 1, line + 1);
        const int count = static_cast<int>(last - first + 1);
        std::size_t read = 0;
        auto value = [&](std::size_t pos) {
            for (; read <= pos; ++read)
            {
                const std::size_t p = side < 2 ? read : across - 1 - read;
                int sum = 0;
                for (std::size_t l = first; l <= last; ++l)
                    sum += rows ? g.at(p, l) : g.at(l, p);
                values[read] = sum / count;
            }
            return values[pos];
        };
        std::size_t begin = 0, dark = 0;
        for (std::size_t pos = 0; pos < depth; ++pos)
            dark += value(pos) <= darkLimit;
        while (2 * dark <= depth && begin < start)
        {
            dark -= values[begin] <= darkLimit;
            dark += value(begin + depth) <= darkLimit;
            ++begin;
        }
        if (2 * dark <= depth)
            continue;
        outermost.assign(values.begin() + static_cast<std::ptrdiff_t>(begin),
                         values.begin() + static_cast<std::ptrdiff_t>(begin + depth));
        std::nth_element(outermost.begin(), outermost.begin() + static_cast<std::ptrdiff_t>(depth / 2),
                         outermost.end());
        const int level = outermost[depth / 2];
        const int limit = level + std::max(12, (paper - level) / 8);
        std::size_t light = 0;
        for (std::size_t pos = begin; pos < reach && light < 3; ++pos)
            if (value(pos) > limit)
                ++light;
            else
            {
                light = 0;
                ends[line] = pos + 1;
            }
    }
    // A light patch that reaches from the edge to the page (a glare, a
    // finger) or a dark one that reaches into it, narrower than a sixteenth
    // of the side, takes the depth of the lines around it: each line's depth
    // is the median of an eighth of the side around it (of a long side,
    // every few lines: some 64 a window).
    const std::size_t half = lines / 16, step = std::max<std::size_t>(1, half / 32);
    std::vector<std::size_t> window;
    std::vector<std::size_t> depths(lines);
    for (std::size_t line = 0; line < lines; ++line)
    {
        window.clear();
        for (std::size_t l = line < half ? 0 : line - half; l < std::min(lines, line + half + 1); l += step)
            window.push_back(ends[l]);
        std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2), window.end());
        depths[line] = window[window.size() / 2];
    }
    for (std::size_t line = 0; line < lines; ++line)
        for (std::size_t pos = 0; pos < depths[line]; ++pos)
        {
            const std::size_t p = side < 2 ? pos : across - 1 - pos;
            if (rows)
                mark(p, line);
            else
                mark(line, p);
        }
}
} // namespace

std::shared_ptr<WsxImage> surroundAsInk(const std::shared_ptr<WsxImage>& image)
{
    const platform::BitmapRef bitmap = ImageConverter::getCGImage(image); // std::bad_cast without a bitmap
    const std::size_t width = bitmap->getWidth(), height = bitmap->getHeight();
    if (width < kSmallestSide || height < kSmallestSide)
        return nullptr;
    const std::vector<std::uint8_t> pixels = ImageConverter::convertImageToGrayBuffer(bitmap);
    const Grey grey{pixels, width, height};

    // A side is dark when the median of its outermost lines lies well below
    // the paper: a third of the paper's level, at least 60 levels.
    const int paper = paperLevel(grey);
    const int darkLimit = paper - std::max(60, paper / 3);
    const std::size_t depth = std::max<std::size_t>(2, std::min(width, height) / 200);
    const std::array<int, 4> sides = sideLevels(grey, depth);
    const auto darkSides = std::count_if(sides.begin(), sides.end(), [&](int level) { return level <= darkLimit; });
    if (darkSides < 2)
        return nullptr;

    // The surround is walked line by line from each dark side: the page's
    // own shading (a photographed sheet darkens towards a curved or shadowed
    // edge, often below the surround of another side) and its print stay
    // white. A set bit is white.
    const std::size_t stride = (width + 7) / 8;
    auto packed = std::make_shared<platform::PixelBuffer>(stride * height);
    for (std::size_t y = 0; y < height; ++y)
    {
        std::uint8_t* out = packed->data() + y * stride;
        std::memset(out, 0xFF, width / 8);
        if (width % 8 != 0)
            out[width / 8] = static_cast<std::uint8_t>(0xFF00u >> (width % 8));
    }
    for (int side = 0; side < 4; ++side)
        if (sides[static_cast<std::size_t>(side)] <= darkLimit)
            markSurround(grey, side, depth, paper, darkLimit, [&](std::size_t x, std::size_t y) {
                (*packed)[y * stride + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
            });
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    return std::make_shared<WsxImageImpl>(
        platform::Bitmap::create(width, height, platform::PixelFormat::Gray1, stride, packed), 0, 0, true, info->xdpi,
        info->ydpi);
}
} // namespace wsximaging

namespace wsximaging
{
namespace
{
struct Piece
{
    int left, top, right, bottom;
    int height() const { return bottom - top + 1; }
};

// Letter-sized objects of the engine image within `area`: a side below
// `largest`, at least 5 pixels high, of a letter's shape.
void addLetterSizedPieces(const std::shared_ptr<WsxImage>& image, int left, int top, int right, int bottom, int largest,
                          std::vector<Piece>& pieces)
{
    // The part's own bitonal copy: binarising the whole page for its
    // borders would cost more than the border search itself.
    CropImageFilter crop("", {{"rectangle", std::to_string(left) + "," + std::to_string(top) + "," +
                                                std::to_string(right + 1) + "," + std::to_string(bottom + 1)}});
    WsxImageFilter::Results results;
    const std::shared_ptr<KelvaraImage> page = KelvaraImageConverter::ConvertFromWsxImage(crop.run(image, results));
    const tag_OBJSETTINGS settings{
        0, 0, 0, 50, 0, static_cast<std::int16_t>(largest), static_cast<std::int16_t>(largest), 0, 4, 6};
    const int iterator = KVR_NewObjectIterator(page->GetHandle(), nullptr, &settings);
    if (iterator <= 0)
        return;
    tag_OBJECT object{};
    int r;
    while ((r = KVR_GetNextObject(iterator, &object)) == 1)
    {
        // Letters are at most three times as wide as high and four times as
        // high as wide; the pieces of a rim or rule the walk cut at the
        // largest size are longer.
        const int w = object.right - object.left + 1, h = object.bottom - object.top + 1;
        if (object.oversize == 0 && w < largest && h < largest && w <= 3 * h && h <= 4 * w)
            pieces.push_back(Piece{left + object.left, top + object.top, left + object.right, top + object.bottom});
    }
    if (r == 1)
        KVR_DestroyObjectIterator(iterator);
}

// The pieces that stand on a line with two others of like height (half to
// twice as high, overlapping by half the smaller height) within one and a
// half heights beside them: the inner letters of words; a speck of the
// surround seldom finds two such neighbours.
std::vector<Piece> textPieces(std::vector<Piece> pieces)
{
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.left < b.left; });
    std::vector<int> neighbours(pieces.size(), 0);
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        const Piece& a = pieces[i];
        for (std::size_t j = i + 1; j < pieces.size(); ++j)
        {
            const Piece& b = pieces[j];
            const int reach = 3 * std::max(a.height(), b.height()) / 2;
            if (b.left > a.right + reach)
                break;
            const int low = std::min(a.height(), b.height()), high = std::max(a.height(), b.height());
            const int overlap = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
            if (high <= 2 * low && 2 * overlap >= low)
            {
                ++neighbours[i];
                ++neighbours[j];
            }
        }
    }
    std::vector<Piece> text;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (neighbours[i] >= 2)
            text.push_back(pieces[i]);
    return text;
}
} // namespace

tagRECT withTextKept(const std::shared_ptr<WsxImage>& image, tagRECT borders)
{
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const int width = info->width, height = info->height;
    if (width <= 0 || height <= 0 || width > SHRT_MAX || height > SHRT_MAX)
        return borders;
    // Letters up to a fifteenth of the shorter side, looked for in each
    // border and as far beyond it as a neighbour may stand.
    const int largest = std::clamp(std::min(width, height) / 15, 8, SHRT_MAX);
    const int reach = 3 * largest;
    std::vector<Piece> pieces;
    if (borders.left > 0)
        addLetterSizedPieces(image, 0, 0, std::min(width - 1, borders.left + reach), height - 1, largest, pieces);
    if (borders.right > 0)
        addLetterSizedPieces(image, std::max(0, width - borders.right - reach), 0, width - 1, height - 1, largest,
                             pieces);
    if (borders.top > 0)
        addLetterSizedPieces(image, 0, 0, width - 1, std::min(height - 1, borders.top + reach), largest, pieces);
    if (borders.bottom > 0)
        addLetterSizedPieces(image, 0, std::max(0, height - borders.bottom - reach), width - 1, height - 1, largest,
                             pieces);
    // Corners are walked twice: each piece once.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
    });
    pieces.erase(std::unique(pieces.begin(), pieces.end(),
                             [](const Piece& a, const Piece& b) {
                                 return a.left == b.left && a.top == b.top && a.right == b.right &&
                                        a.bottom == b.bottom;
                             }),
                 pieces.end());
    for (const Piece& p : textPieces(std::move(pieces)))
    {
        // The letters at the ends of a word lie within a few heights.
        const int margin = 4 * p.height();
        if (p.left < borders.left)
            borders.left = std::max(0, p.left - margin);
        if (p.top < borders.top)
            borders.top = std::max(0, p.top - margin);
        if (p.right >= width - borders.right)
            borders.right = std::max(0, width - 1 - p.right - margin);
        if (p.bottom >= height - borders.bottom)
            borders.bottom = std::max(0, height - 1 - p.bottom - margin);
    }
    return borders;
}
} // namespace wsximaging
