// The resampling core and its image view: weights that keep flat pictures
// flat, rows converted on demand matching a converted copy, block averages,
// exact turns of every pixel size, and views that never leave their memory.
#include "tests/WsxImaging/Fixtures.h"

#include "Platform/Imaging/Graphics/ImageView.h"
#include "Platform/Imaging/Graphics/PixelOps.h"
#include "Platform/Imaging/Graphics/Resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

namespace
{
const ResamplingKernel kKernels[] = {ResamplingKernel::Nearest, ResamplingKernel::Linear, ResamplingKernel::CatmullRom,
                                     ResamplingKernel::AreaAverage, ResamplingKernel::Lanczos};

std::string nameOf(ResamplingKernel kernel)
{
    switch (kernel)
    {
    case ResamplingKernel::Nearest:
        return "nearest";
    case ResamplingKernel::Linear:
        return "linear";
    case ResamplingKernel::CatmullRom:
        return "cubic";
    case ResamplingKernel::Lanczos:
        return "lanczos";
    default:
        return "area";
    }
}

std::vector<std::uint8_t> bytesOf(const Bitmap& bitmap)
{
    std::vector<std::uint8_t> out;
    const std::size_t rowBytes = minimalBytesPerRow(bitmap.getFormat(), bitmap.getWidth());
    for (std::size_t y = 0; y < bitmap.getHeight(); ++y)
        out.insert(out.end(), bitmap.getRow(y), bitmap.getRow(y) + rowBytes);
    return out;
}

// A copy of `bitmap` read in `layout`, rows without padding.
std::vector<std::uint8_t> converted(const Bitmap& bitmap, RowLayout layout)
{
    const std::size_t rowBytes = bitmap.getWidth() * bytesPerPixel(layout);
    std::vector<std::uint8_t> out(rowBytes * bitmap.getHeight());
    const PixelRowReader reader(bitmap);
    for (std::size_t y = 0; y < bitmap.getHeight(); ++y)
        reader.read(y, layout, out.data() + y * rowBytes);
    return out;
}
} // namespace

TEST(Resampling, FlatPicturesStayFlatForEveryKernelAndLayout)
{
    const struct
    {
        PixelFormat format;
        std::size_t pixelBytes;
    } layouts[] = {{PixelFormat::Gray8, 1}, {PixelFormat::RGB24, 3}, {PixelFormat::RGBX32, 4}};
    const std::pair<std::size_t, std::size_t> sizes[] = {{50, 9}, {7, 40}, {3, 2}, {31, 17}, {124, 69}};
    for (const auto& layout : layouts)
    {
        const auto flat = fixtures::makeBitmap(31, 17, layout.format, [&](std::size_t, std::size_t, std::uint8_t* p) {
            for (std::size_t c = 0; c < layout.pixelBytes; ++c)
                p[c] = static_cast<std::uint8_t>(77 + 40 * c);
        });
        for (ResamplingKernel kernel : kKernels)
            for (const auto& size : sizes)
            {
                const BitmapRef out = resize(viewOf(*flat), size.first, size.second, kernel);
                ASSERT_EQ(out->getFormat(), layout.format);
                const std::vector<std::uint8_t> bytes = bytesOf(*out);
                for (std::size_t i = 0; i < bytes.size(); ++i)
                {
                    ASSERT_EQ(bytes[i], 77 + 40 * (i % layout.pixelBytes))
                        << nameOf(kernel) << " to " << size.first << " x " << size.second;
                }
            }
    }
}

TEST(Resampling, RowsConvertedOnDemandMatchAConvertedCopy)
{
    // Layouts that need a conversion: palette to RGB, 1-bit grey to 8-bit,
    // alpha to premultiplied; reduced, enlarged and stretched unevenly.
    const struct
    {
        BitmapRef bitmap;
        RowLayout layout;
    } sources[] = {
        {fixtures::indexedPattern(), RowLayout::RGB24},
        {fixtures::bitonalChecker(), RowLayout::Gray8},
        {fixtures::makeBitmap(37, 23, PixelFormat::RGBA32,
                              [](std::size_t x, std::size_t y, std::uint8_t* p) {
                                  p[0] = std::uint8_t(9 * x), p[1] = std::uint8_t(5 * y), p[2] = 200;
                                  p[3] = std::uint8_t(255 - 6 * x);
                              }),
         RowLayout::RGBAPremult},
    };
    const std::pair<std::size_t, std::size_t> sizes[] = {{11, 7}, {80, 50}, {5, 61}};
    for (const auto& source : sources)
    {
        const Bitmap& bitmap = *source.bitmap;
        const std::vector<std::uint8_t> copy = converted(bitmap, source.layout);
        const ImageView copyView(copy.data(), bitmap.getWidth(), bitmap.getHeight(), source.layout);
        const std::size_t pixelBytes = bytesPerPixel(source.layout);
        for (ResamplingKernel kernel : kKernels)
            for (const auto& size : sizes)
            {
                std::vector<std::uint8_t> onDemand(size.first * size.second * pixelBytes);
                std::vector<std::uint8_t> fromCopy(onDemand.size());
                resample(bitmap, source.layout, onDemand.data(), size.first * pixelBytes, size.first, size.second,
                         kernel);
                resample(copyView, fromCopy.data(), size.first * pixelBytes, size.first, size.second, kernel);
                ASSERT_EQ(onDemand, fromCopy) << nameOf(kernel) << " to " << size.first << " x " << size.second;
            }
    }
}

TEST(Resampling, AreaAverageReducingByWholeFactorsGivesBlockMeans)
{
    // Blocks of 2 x 3 pixels: each output is the rounded mean of its block.
    const auto ramp = fixtures::makeBitmap(6, 6, PixelFormat::Gray8, [](std::size_t x, std::size_t y, std::uint8_t* p) {
        *p = static_cast<std::uint8_t>(10 * x + 37 * y);
    });
    const BitmapRef out = resize(viewOf(*ramp), 3, 2, ResamplingKernel::AreaAverage);
    for (std::size_t by = 0; by < 2; ++by)
        for (std::size_t bx = 0; bx < 3; ++bx)
        {
            int sum = 0;
            for (std::size_t y = 3 * by; y < 3 * by + 3; ++y)
                for (std::size_t x = 2 * bx; x < 2 * bx + 2; ++x)
                    sum += ramp->getRow(y)[x];
            EXPECT_EQ(out->getRow(by)[bx], (sum + 3) / 6) << bx << ", " << by;
        }
    // Nearest repeats pixels when enlarging by a whole factor.
    const BitmapRef doubled = resize(viewOf(*out), 6, 4, ResamplingKernel::Nearest);
    for (std::size_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 6; ++x)
        {
            ASSERT_EQ(doubled->getRow(y)[x], out->getRow(y / 2)[x / 2]);
        }
}

namespace
{
using Index = long long;

// The weights of Lanczos with three lobes, widened by the reduction, in
// floating point; `first` gets each output's first source index.
std::vector<std::vector<double>> lanczosWeights(std::size_t n, std::size_t m, std::vector<Index>& first)
{
    const double scale = double(n) / double(m), radius = 3 * scale;
    std::vector<std::vector<double>> out(m);
    first.assign(m, 0);
    for (std::size_t i = 0; i < m; ++i)
    {
        const double centre = (double(i) + 0.5) * scale - 0.5;
        first[i] = static_cast<Index>(std::floor(centre - radius)) + 1;
        double sum = 0;
        for (Index k = first[i]; double(k) < centre + radius; ++k)
        {
            const double t = std::fabs(double(k) - centre) / scale, x = M_PI * t;
            const double w = t < 1e-9 ? 1.0 : 3 * std::sin(x) * std::sin(x / 3) / (x * x);
            out[i].push_back(w);
            sum += w;
        }
        for (double& w : out[i])
            w /= sum;
    }
    return out;
}
} // namespace

TEST(Resampling, LanczosReductionsMatchAFloatingPointReference)
{
    // Smooth pictures (no overshoot beyond 0 and 255) reduced by whole and
    // broken factors, in grey and in colour: every pixel within one level of
    // the separable reduction computed in doubles, edges repeated.
    const auto level = [](std::size_t x, std::size_t y, std::size_t c) {
        return 127.5 + 60 * std::sin(0.11 * double(x) + 0.7 * double(c)) +
               50 * std::cos(0.07 * double(y) - 0.3 * double(c));
    };
    const struct
    {
        PixelFormat format;
        std::size_t pixelBytes, channels;
    } layouts[] = {{PixelFormat::Gray8, 1, 1}, {PixelFormat::RGBX32, 4, 3}};
    const std::pair<std::size_t, std::size_t> sizes[] = {{40, 30}, {48, 36}, {17, 90}};
    for (const auto& layout : layouts)
    {
        const std::size_t w = 120, h = 90;
        const auto picture =
            fixtures::makeBitmap(w, h, layout.format, [&](std::size_t x, std::size_t y, std::uint8_t* p) {
                for (std::size_t c = 0; c < layout.pixelBytes; ++c)
                    p[c] = c < 3 ? std::uint8_t(std::lround(level(x, y, c))) : 255;
            });
        for (const auto& [tw, th] : sizes)
        {
            const BitmapRef out = resize(viewOf(*picture), tw, th, ResamplingKernel::Lanczos);
            std::vector<Index> firstX, firstY;
            const auto wx = lanczosWeights(w, tw, firstX);
            const auto wy = th < h ? lanczosWeights(h, th, firstY) : std::vector<std::vector<double>>{};
            for (std::size_t y = 0; y < th; ++y)
                for (std::size_t x = 0; x < tw; ++x)
                    for (std::size_t c = 0; c < layout.channels; ++c)
                    {
                        const auto sourceAt = [&](Index sx, Index sy) {
                            sx = std::clamp<Index>(sx, 0, Index(w) - 1);
                            sy = std::clamp<Index>(sy, 0, Index(h) - 1);
                            return double(picture->getRow(std::size_t(sy))[std::size_t(sx) * layout.pixelBytes + c]);
                        };
                        double value = 0;
                        for (std::size_t i = 0; i < wx[x].size(); ++i)
                        {
                            const Index sx = firstX[x] + Index(i);
                            if (th == h)
                                value += wx[x][i] * sourceAt(sx, Index(y));
                            else
                                for (std::size_t j = 0; j < wy[y].size(); ++j)
                                    value += wx[x][i] * wy[y][j] * sourceAt(sx, firstY[y] + Index(j));
                        }
                        ASSERT_NEAR(out->getRow(y)[x * layout.pixelBytes + c], value, 1.0)
                            << tw << " x " << th << " at " << x << ", " << y << " channel " << c;
                    }
        }
    }

    // Reduced by thousands: thousands of taps per output, most of them a
    // few units of the fixed point, still add up to the right level.
    const std::size_t longSide = 20000;
    const auto ramp =
        fixtures::makeBitmap(longSide, 2, PixelFormat::Gray8, [&](std::size_t x, std::size_t, std::uint8_t* p) {
            *p = std::uint8_t(x * 255 / (longSide - 1));
        });
    const BitmapRef fewer = resize(viewOf(*ramp), 5, 1, ResamplingKernel::Lanczos);
    // And down the columns: thousands of rows to each output row.
    const auto column =
        fixtures::makeBitmap(2, longSide, PixelFormat::Gray8, [&](std::size_t, std::size_t y, std::uint8_t* p) {
            *p = std::uint8_t(y * 255 / (longSide - 1));
        });
    const BitmapRef shorter = resize(viewOf(*column), 1, 5, ResamplingKernel::Lanczos);
    std::vector<Index> first;
    const auto weights = lanczosWeights(longSide, 5, first);
    for (std::size_t x = 0; x < 5; ++x)
    {
        double value = 0;
        for (std::size_t i = 0; i < weights[x].size(); ++i)
            value += weights[x][i] * ramp->getRow(0)[std::clamp<Index>(first[x] + Index(i), 0, Index(longSide) - 1)];
        EXPECT_NEAR(fewer->getRow(0)[x], value, 2.0) << x;
        EXPECT_NEAR(shorter->getRow(x)[0], value, 2.0) << x;
    }
}

TEST(Resampling, TurnsAreExactForEveryPixelSize)
{
    const BitmapRef sources[] = {
        fixtures::makeBitmap(7, 4, PixelFormat::Gray8,
                             [](std::size_t x, std::size_t y, std::uint8_t* p) { *p = std::uint8_t(1 + x + 7 * y); }),
        fixtures::rgbPattern(7, 4),
        toWorkingLayout(fixtures::rgbPattern(7, 4)),
    };
    for (const BitmapRef& source : sources)
    {
        const ImageView view = viewOf(*source);
        const std::size_t pixelBytes = bytesPerPixel(view.format());
        const BitmapRef clockwise = quarterTurn(view, 1);
        ASSERT_EQ(clockwise->getWidth(), 4u);
        ASSERT_EQ(clockwise->getHeight(), 7u);
        // Clockwise: the bottom-left source pixel lands at the top left.
        EXPECT_EQ(0, std::memcmp(clockwise->getRow(0), source->getRow(3), pixelBytes));
        const BitmapRef back = quarterTurn(viewOf(*clockwise), 3);
        EXPECT_EQ(bytesOf(*back), bytesOf(*source));
        const BitmapRef half = quarterTurn(view, 2);
        EXPECT_EQ(bytesOf(*half), bytesOf(*quarterTurn(viewOf(*clockwise), 1)));
        // A turn by nothing onto the same size copies every pixel.
        EXPECT_EQ(bytesOf(*rotate(view, 0.0, 7, 4)), bytesOf(*source));
    }
    EXPECT_THROW(rotate(viewOf(*sources[0]), std::nan(""), 7, 4), std::invalid_argument);
}

TEST(ImageView, CroppedViewsShareTheMemoryAndNeverLeaveIt)
{
    const auto rgb = fixtures::rgbPattern(10, 8);
    const ImageView view = viewOf(*rgb);
    EXPECT_EQ(view.rowStride(), rgb->getBytesPerRow());
    EXPECT_EQ(view.pixStride(), 3u);

    const ImageView part = view.cropped(2, 3, 5, 4);
    EXPECT_EQ(part.width(), 5u);
    EXPECT_EQ(part.height(), 4u);
    EXPECT_EQ(part.data(0, 0), rgb->getRow(3) + 2 * 3);
    EXPECT_EQ(part.data(4, 3), rgb->getRow(6) + 6 * 3);
    EXPECT_EQ(part.cropped(1, 1, 2, 2).data(0, 0), rgb->getRow(4) + 3 * 3);
    const std::array<std::size_t, 4> outsides[] = {{10, 0, 1, 1}, {0, 8, 1, 1}, {6, 0, 5, 1}, {0, 5, 1, 4}};
    for (const auto& outside : outsides)
    {
        EXPECT_THROW(view.cropped(outside[0], outside[1], outside[2], outside[3]), std::invalid_argument);
    }

    // The green channel of the RGB pixels as a grey view: no copy, but the
    // pixel loops refuse it rather than read the wrong bytes.
    const ImageView green(rgb->getData() + 1, 10, 8, RowLayout::Gray8, rgb->getBytesPerRow(), 3);
    EXPECT_EQ(*green.data(4, 2), rgb->getRow(2)[4 * 3 + 1]);
    EXPECT_THROW(resize(green, 5, 4, ResamplingKernel::Linear), std::invalid_argument);
    EXPECT_THROW(quarterTurn(green, 1), std::invalid_argument);

    EXPECT_THROW(ImageView(nullptr, 1, 1, RowLayout::Gray8), std::invalid_argument);
    EXPECT_THROW(ImageView(rgb->getData(), 0, 1, RowLayout::Gray8), std::invalid_argument);
    EXPECT_THROW(ImageView(rgb->getData(), 10, 8, RowLayout::RGB24, 29), std::invalid_argument);
    EXPECT_THROW(ImageView(rgb->getData(), 10, 8, RowLayout::RGBX32, 0, 3), std::invalid_argument);
    // Layouts that need a conversion have no view.
    EXPECT_THROW(viewOf(*fixtures::bitonalChecker()), std::invalid_argument);
}
