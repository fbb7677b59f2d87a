#include "WsxImaging/BarcodeEngines/ReadingImages.h"

#include "Platform/Imaging/Graphics/PixelOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace
{
// Catmull-Rom weights of the four source samples around a position t (0..1)
// past the second one.
std::array<float, 4> cubicWeights(float t)
{
    const float t2 = t * t, t3 = t2 * t;
    return {-0.5f * t3 + t2 - 0.5f * t, 1.5f * t3 - 2.5f * t2 + 1.0f, -1.5f * t3 + 2.0f * t2 + 0.5f * t,
            0.5f * t3 - 0.5f * t2};
}

struct Tap
{
    std::array<int, 4> index;
    std::array<float, 4> weight;
};

// For each of `count * factor` output positions, the four source samples
// (clamped to the edge) and their weights.
std::vector<Tap> taps(int count, int factor)
{
    std::vector<Tap> all(std::size_t(count) * std::size_t(factor));
    for (std::size_t o = 0; o < all.size(); ++o)
    {
        const float source = (float(o) + 0.5f) / float(factor) - 0.5f;
        const int base = int(std::floor(source));
        all[o].weight = cubicWeights(source - float(base));
        for (int k = 0; k < 4; ++k)
            all[o].index[std::size_t(k)] = std::clamp(base - 1 + k, 0, count - 1);
    }
    return all;
}

std::uint8_t toByte(float value)
{
    return std::uint8_t(std::clamp(value + 0.5f, 0.0f, 255.0f));
}
} // namespace

GrayImage::GrayImage(int width, int height) : m_Width(width), m_Height(height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("A grey picture needs a positive width and height");
    m_Pixels.resize(std::size_t(width) * std::size_t(height));
}

platform::ImageView GrayImage::view() const
{
    return platform::ImageView(m_Pixels.data(), std::size_t(m_Width), std::size_t(m_Height),
                               platform::RowLayout::Gray8);
}

void GrayImage::fill(const SymbolWindow& area, std::uint8_t value)
{
    const int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    const int x1 = std::min(m_Width, area.x + area.width), y1 = std::min(m_Height, area.y + area.height);
    for (int y = y0; y < y1; ++y)
        std::fill(row(y) + x0, row(y) + std::max(x0, x1), value);
}

platform::ImageView grayPage(const platform::BitmapRef& bitmap, platform::BitmapRef& storage)
{
    // Colour stored as R, G, B is turned grey as it stands, without a copy
    // of four bytes a pixel first.
    storage = platform::toReadableLayout(bitmap);
    if (storage->getFormat() != platform::PixelFormat::Gray8)
        storage = platform::toGray(platform::viewOf(*storage));
    return platform::viewOf(*storage);
}

GrayImage reduceByThree(const platform::ImageView& source)
{
    platform::requireAdjacentPixels(source);
    GrayImage reduced(int(source.width() / 3), int(source.height() / 3));
    for (int y = 0; y < reduced.height(); ++y)
    {
        const std::uint8_t* r0 = source.row(std::size_t(y) * 3);
        const std::uint8_t* r1 = source.row(std::size_t(y) * 3 + 1);
        const std::uint8_t* r2 = source.row(std::size_t(y) * 3 + 2);
        std::uint8_t* out = reduced.row(y);
        for (int x = 0; x < reduced.width(); ++x, r0 += 3, r1 += 3, r2 += 3)
            out[x] = std::uint8_t((r0[0] + r0[1] + r0[2] + r1[0] + r1[1] + r1[2] + r2[0] + r2[1] + r2[2]) / 9);
    }
    return reduced;
}

GrayImage copyWindow(const platform::ImageView& source, const SymbolWindow& window, bool invert, int enlargeX,
                     int enlargeY)
{
    platform::requireAdjacentPixels(source);
    if (enlargeX < 1 || enlargeY < 1)
        throw std::invalid_argument("A window is enlarged by a whole factor of 1 or more");
    const platform::ImageView part = source.cropped(std::size_t(window.x), std::size_t(window.y),
                                                    std::size_t(window.width), std::size_t(window.height));
    const int width = window.width, height = window.height;
    const std::uint8_t flip = invert ? 255 : 0;
    if (enlargeX == 1 && enlargeY == 1)
    {
        GrayImage copy(width, height);
        for (int y = 0; y < height; ++y)
        {
            const std::uint8_t* in = part.row(std::size_t(y));
            std::uint8_t* out = copy.row(y);
            for (int x = 0; x < width; ++x)
                out[x] = in[x] ^ flip;
        }
        return copy;
    }

    // Along the rows first, into float rows, then along the columns.
    const std::vector<Tap> alongX = taps(width, enlargeX), alongY = taps(height, enlargeY);
    const int outWidth = width * enlargeX;
    std::vector<float> rows(std::size_t(outWidth) * std::size_t(height));
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* in = part.row(std::size_t(y));
        float* out = rows.data() + std::size_t(y) * std::size_t(outWidth);
        if (enlargeX == 1)
        {
            for (int x = 0; x < width; ++x)
                out[x] = float(in[x] ^ flip);
            continue;
        }
        for (int x = 0; x < outWidth; ++x)
        {
            const Tap& tap = alongX[std::size_t(x)];
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += tap.weight[std::size_t(k)] * float(in[tap.index[std::size_t(k)]] ^ flip);
            out[x] = sum;
        }
    }
    GrayImage result(outWidth, height * enlargeY);
    for (int y = 0; y < result.height(); ++y)
    {
        std::uint8_t* out = result.row(y);
        if (enlargeY == 1)
        {
            const float* in = rows.data() + std::size_t(y) * std::size_t(outWidth);
            for (int x = 0; x < outWidth; ++x)
                out[x] = toByte(in[x]);
            continue;
        }
        const Tap& tap = alongY[std::size_t(y)];
        for (int x = 0; x < outWidth; ++x)
        {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += tap.weight[std::size_t(k)] *
                       rows[std::size_t(tap.index[std::size_t(k)]) * std::size_t(outWidth) + std::size_t(x)];
            out[x] = toByte(sum);
        }
    }
    return result;
}
SymbolWindow linearSymbolArea(const platform::ImageView& picture, const SymbolWindow& band, bool barsUpright)
{
    platform::requireAdjacentPixels(picture);
    const int width = int(picture.width()), height = int(picture.height());
    const SymbolWindow inside{std::max(0, band.x), std::max(0, band.y),
                              std::min(width, band.x + band.width) - std::max(0, band.x),
                              std::min(height, band.y + band.height) - std::max(0, band.y), band.kind};
    if (inside.width <= 0 || inside.height <= 0)
        return inside;
    // Lines run across the bars: rows for upright bars, columns otherwise.
    const int lineCount = barsUpright ? height : width;
    const int first = barsUpright ? inside.x : inside.y;
    const int length = barsUpright ? inside.width : inside.height;
    const int bandStart = barsUpright ? inside.y : inside.x;
    const int bandEnd = bandStart + (barsUpright ? inside.height : inside.width) - 1;
    auto pixel = [&](int line, int i) {
        return barsUpright ? picture.row(std::size_t(line))[first + i] : picture.row(std::size_t(first + i))[line];
    };
    const int middle = (bandStart + bandEnd) / 2;
    int darkest = 255, lightest = 0;
    for (int i = 0; i < length; ++i)
        darkest = std::min<int>(darkest, pixel(middle, i)), lightest = std::max<int>(lightest, pixel(middle, i));
    const int level = (darkest + lightest + 1) / 2;
    auto split = [&](int line, std::vector<std::uint8_t>& out) {
        for (int i = 0; i < length; ++i)
            out[std::size_t(i)] = pixel(line, i) < level;
    };
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(length)), current(static_cast<std::size_t>(length));
    auto edges = [&](const std::vector<std::uint8_t>& line) {
        int count = 0;
        for (int i = 1; i < length; ++i)
            count += line[std::size_t(i)] != line[std::size_t(i - 1)];
        return count;
    };
    split(middle, current);
    const int middleEdges = edges(current);
    auto grow = [&](int from, int step) {
        split(from, previous);
        int reached = from;
        for (int line = from + step, steps = 0; line >= 0 && line < lineCount && steps < 2 * length;
             line += step, ++steps)
        {
            split(line, current);
            int same = 0;
            for (int i = 0; i < length; ++i)
                same += previous[std::size_t(i)] == current[std::size_t(i)];
            // Past the bars' ends the lines change, or (along a turned end) lose their edges.
            if (same * 5 < length * 4 || edges(current) * 2 < middleEdges)
                break;
            reached = line;
            previous.swap(current);
        }
        return reached;
    };
    const int start = grow(bandStart, -1), end = grow(bandEnd, +1);
    if (barsUpright)
        return {inside.x, start, inside.width, end - start + 1, band.kind};
    return {start, inside.y, end - start + 1, inside.height, band.kind};
}
} // namespace barcode
} // namespace wsximaging
