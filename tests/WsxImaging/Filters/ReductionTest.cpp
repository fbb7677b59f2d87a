// Reductions of the "transformation" filter: fine patterns fade as they do
// in ImageMagick's Lanczos resize (run on the same pictures in the same
// test), bitonal text keeps its ink when halved (where an area average cut
// at mid grey lost a fifth or more of it), and enlargements stay the linear
// interpolation they always were.
#include "tests/WsxImaging/Filters/TestImages.h"
#include "tests/WsxImaging/Fixtures.h"

#include "Platform/Imaging/Graphics/ImageView.h"
#include "Platform/Imaging/Graphics/Resampling.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/TransformationImageFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace wsximaging;
using namespace testimages;
using fixtures::TempDir;

namespace
{
// A grey picture as plain values, row by row.
struct Grey
{
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    int at(std::size_t x, std::size_t y) const { return pixels[y * width + x]; }
};

Grey greyOf(const platform::Bitmap& bitmap)
{
    Grey out{bitmap.getWidth(), bitmap.getHeight(), {}};
    for (std::size_t y = 0; y < out.height; ++y)
        out.pixels.insert(out.pixels.end(), bitmap.getRow(y), bitmap.getRow(y) + out.width);
    return out;
}

// Reads the header fields of a netpbm file; `at` ends on the raster.
std::vector<std::string> netpbmHeader(const std::vector<std::uint8_t>& bytes, std::size_t fields, std::size_t& at)
{
    std::vector<std::string> out;
    at = 0;
    while (out.size() < fields && at < bytes.size())
    {
        while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#'))
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        std::string token;
        while (at < bytes.size() && !std::isspace(bytes[at]))
            token += char(bytes[at++]);
        out.push_back(token);
    }
    ++at; // one white space before the raster
    return out;
}

void writePgm(const std::string& path, const Grey& picture)
{
    std::ostringstream header;
    header << "P5\n" << picture.width << " " << picture.height << "\n255\n";
    std::vector<std::uint8_t> bytes;
    const std::string text = header.str();
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), picture.pixels.begin(), picture.pixels.end());
    fixtures::writeFile(path, bytes);
}

Grey readPgm(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = fixtures::readFile(path);
    std::size_t at = 0;
    const std::vector<std::string> header = netpbmHeader(bytes, 4, at);
    if (header.size() != 4 || header[0] != "P5" || header[3] != "255")
        return {};
    Grey out{std::stoul(header[1]), std::stoul(header[2]), {}};
    if (bytes.size() < at + out.width * out.height)
        return {};
    out.pixels.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + out.width * out.height));
    return out;
}

// ImageMagick's reduction of the same picture with its Lanczos filter.
Grey imageMagickResize(const Grey& picture, std::size_t width, std::size_t height)
{
    TempDir dir;
    writePgm(dir.file("in.pgm"), picture);
    fixtures::runTool("convert " + dir.file("in.pgm") + " -filter Lanczos -resize " + std::to_string(width) + "x" +
                      std::to_string(height) + "! -depth 8 " + dir.file("out.pgm"));
    return readPgm(dir.file("out.pgm"));
}

// The filter's reduction of a grey picture to `width` (the height follows).
Grey filterResize(const Grey& picture, std::size_t width)
{
    const auto source = gray(picture.width, picture.height,
                             [&](int x, int y) { return std::uint8_t(picture.at(std::size_t(x), std::size_t(y))); });
    WsxImageFilter::Results results;
    const auto out = TransformationImageFilter("t", {{"width", std::to_string(width)}}).run(image(source), results);
    return greyOf(bitmapOf(out));
}

Grey boxResize(const Grey& picture, std::size_t width, std::size_t height)
{
    const platform::ImageView view(picture.pixels.data(), picture.width, picture.height, platform::RowLayout::Gray8);
    return greyOf(*platform::resize(view, width, height, platform::ResamplingKernel::AreaAverage));
}

Grey draw(std::size_t width, std::size_t height, const std::function<double(double, double)>& value)
{
    Grey out{width, height, {}};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            out.pixels.push_back(std::uint8_t(std::lround(value(double(x) + 0.5, double(y) + 0.5))));
    return out;
}

// Mean square distance from mid grey (127.5) over the output pixels that
// `counts` (given the pixel's centre in source pixels); borders of
// `margin` output pixels are left out, where the ways of reading beyond
// the edge differ.
double meanSquareFromMid(const Grey& out, double factor, std::size_t margin,
                         const std::function<bool(double, double)>& counts)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t y = margin; y + margin < out.height; ++y)
        for (std::size_t x = margin; x + margin < out.width; ++x)
            if (counts((double(x) + 0.5) * factor, (double(y) + 0.5) * factor))
            {
                const double d = out.at(x, y) - 127.5;
                sum += d * d, ++n;
            }
    return n ? sum / double(n) : 0;
}
} // namespace

TEST(TransformationFilter, ReductionsLetFinePatternsFadeAsImageMagickLanczosDoes)
{
    // Reduced by 3, the target's pixels can hold no detail finer than 1/6
    // of a cycle per source pixel; anything left of finer detail is moire
    // folded back. Both pictures average 127.5, which an ideal low-pass
    // keeps flat wherever the detail was too fine.
    //
    // Zone plate: rings whose frequency grows with the radius, r / size /
    // sqrt 2 cycles per pixel, up to 0.5 in the corners. Measured where the
    // rings lie between 0.3 and 0.5 cycles per pixel (also along the
    // diagonal beyond the target's limit): ring energy = the mean square
    // distance from mid grey there.
    constexpr std::size_t kPlate = 600;
    const double spread = kPlate * std::sqrt(2.0);
    const auto frequency = [&](double x, double y) { return std::hypot(x - kPlate / 2.0, y - kPlate / 2.0) / spread; };
    const Grey plate = draw(kPlate, kPlate, [&](double x, double y) {
        const double r = std::hypot(x - kPlate / 2.0, y - kPlate / 2.0);
        return 127.5 + 127.5 * std::cos(M_PI * r * r / spread);
    });
    const auto rings = [&](double x, double y) { return frequency(x, y) > 0.3 && frequency(x, y) < 0.5; };
    // Grating: columns of 0 and 255 in turn (0.5 cycles per pixel), all of
    // it beyond the target's limit: its standard deviation, the root of
    // the mean square from mid grey (the mean is mid grey).
    const Grey grating = draw(360, 240, [](double x, double) { return (int(x) % 2) ? 255.0 : 0.0; });
    const auto everywhere = [](double, double) { return true; };

    const struct
    {
        const char* name;
        const Grey& picture;
        std::function<bool(double, double)> counts;
        bool root; // standard deviation rather than energy
    } cases[] = {{"zone plate ring energy", plate, rings, false},
                 {"grating standard deviation", grating, everywhere, true}};
    for (const auto& c : cases)
    {
        const std::size_t width = c.picture.width / 3, height = c.picture.height / 3;
        const Grey ours = filterResize(c.picture, width);
        ASSERT_EQ(ours.width, width);
        ASSERT_EQ(ours.height, height);
        const Grey theirs = imageMagickResize(c.picture, width, height);
        ASSERT_EQ(theirs.width, width) << "ImageMagick's output could not be read";
        ASSERT_EQ(theirs.height, height);
        const Grey box = boxResize(c.picture, width, height);

        const auto measure = [&](const Grey& out) {
            const double energy = meanSquareFromMid(out, 3.0, 4, c.counts);
            return c.root ? std::sqrt(energy) : energy;
        };
        const double oursFigure = measure(ours), theirsFigure = measure(theirs), boxFigure = measure(box);
        std::cout << c.name << ": ours " << oursFigure << ", ImageMagick Lanczos " << theirsFigure << ", area average "
                  << boxFigure << "\n";
        EXPECT_LE(oursFigure, 2 * theirsFigure) << c.name;
        // The measure tells moire apart: a plain area average fails it.
        EXPECT_GT(boxFigure, 4 * theirsFigure) << c.name;
    }
}

TEST(TransformationFilter, BitonalTextKeepsItsInkWhenHalved)
{
    // Lines of text drawn by PIL at 300 dpi and cut at mid grey, halved to
    // 150 dpi exactly (an even width): sans serif at 11 points, and serif
    // at 8 points with its thin hairlines.
    TempDir dir;
    fixtures::runTool(
        "/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import textpages; "
        "textpages.bitonal(textpages.text_page((8.0, 4.0), 300)).save(sys.argv[2]); "
        "textpages.FONT = \"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf\"; "
        "textpages.bitonal(textpages.text_page((8.0, 4.0), 300, points=8)).save(sys.argv[3])' " WSX_SOURCE_DIR
        "/tests/e2e " +
        dir.file("sans.pbm") + " " + dir.file("serif.pbm"));
    for (const char* name : {"sans.pbm", "serif.pbm"})
    {
        const std::vector<std::uint8_t> bytes = fixtures::readFile(dir.file(name));
        std::size_t at = 0;
        const std::vector<std::string> header = netpbmHeader(bytes, 3, at);
        ASSERT_EQ(header.size(), 3u);
        ASSERT_EQ(header[0], "P4");
        const std::size_t width = std::stoul(header[1]), height = std::stoul(header[2]), stride = (width + 7) / 8;
        ASSERT_GE(bytes.size(), at + stride * height);
        const auto black = [&](int x, int y) {
            return (bytes[at + std::size_t(y) * stride + std::size_t(x) / 8] >> (7 - x % 8)) & 1;
        };
        std::size_t ink = 0;
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                ink += std::size_t(black(int(x), int(y)));
        const double sourceInk = double(ink) / double(width * height);
        ASSERT_GT(sourceInk, 0.01) << name << " holds text";

        const auto page = image(bits(width, height, [&](int x, int y) { return !black(x, y); }), 300, 300, true);
        WsxImageFilter::Results results;
        const auto halved = TransformationImageFilter("t", {{"width", std::to_string(width / 2)}}).run(page, results);
        const Grey out = greyOf(bitmapOf(halved));
        ASSERT_EQ(out.width * 2, width);
        ASSERT_EQ(out.height * 2, height);
        std::size_t outInk = 0;
        for (std::uint8_t v : out.pixels)
        {
            ASSERT_TRUE(v == 0 || v == 255);
            outInk += v == 0;
        }
        const double halvedInk = double(outInk) / double(out.pixels.size());
        std::cout << name << " ink: 300 dpi " << 100 * sourceInk << " %, 150 dpi " << 100 * halvedInk << " %\n";
        EXPECT_NEAR(halvedInk / sourceInk, 1.0, 0.10) << name;
    }
}

TEST(TransformationFilter, EnlargementsKeepTheirLinearInterpolation)
{
    // Computed beside the area average's enlargement, which reductions no
    // longer use: an enlarged side is interpolated as before. A picture
    // that changes along x only shows it for a side enlarged beside a
    // side reduced.
    const auto pattern = gray(37, 23, [](int x, int y) { return std::uint8_t((x * 29 + y * 71 + x * y) & 0xFF); });
    const auto stripes = gray(37, 23, [](int x, int) { return std::uint8_t((x * 53) & 0xFF); });
    const auto colour = rgbx(19, 11, [](int x, int y) {
        return Rgb{std::uint8_t(x * 13), std::uint8_t(y * 23), std::uint8_t(x ^ y)};
    });
    const struct
    {
        const platform::BitmapRef& bitmap;
        int width, height;
    } cases[] = {{pattern, 80, 0}, {pattern, 111, 24}, {pattern, 37, 50}, {stripes, 90, 7}, {colour, 50, 33}};
    for (const auto& c : cases)
    {
        const auto [w, h] = getScaled(int(c.bitmap->getWidth()), int(c.bitmap->getHeight()), c.width, c.height);
        const auto ours = CGImageEx::Transform(c.bitmap, nullptr, 0, c.width, c.height);
        const auto interpolated = platform::resize(platform::viewOf(*c.bitmap), std::size_t(w), std::size_t(h),
                                                   platform::ResamplingKernel::AreaAverage);
        ASSERT_EQ(ours->getWidth(), interpolated->getWidth());
        ASSERT_EQ(ours->getHeight(), interpolated->getHeight());
        const std::size_t rowBytes = ours->getWidth() * (ours->getFormat() == platform::PixelFormat::Gray8 ? 1 : 4);
        for (std::size_t y = 0; y < ours->getHeight(); ++y)
        {
            ASSERT_EQ(0, std::memcmp(ours->getRow(y), interpolated->getRow(y), rowBytes))
                << "to " << w << " x " << h << ", row " << y;
        }
    }
}

TEST(TransformationFilter, HalvedStrokesKeepTheirWidthOnAverage)
{
    // A stroke w pixels wide becomes w / 2 pixels at half size: for odd w,
    // or an edge between two target pixels' areas, only on average over
    // the two ways it can lie on the target's grid. Upright and lying.
    WsxImageFilter::Results results;
    for (int w = 1; w <= 9; ++w)
        for (const bool upright : {true, false})
        {
            int ink = 0;
            for (int phase = 0; phase < 2; ++phase)
            {
                const int from = 20 + phase;
                const auto paper = [&](int x, int y) {
                    const int across = upright ? x : y;
                    return across < from || across >= from + w;
                };
                const auto page = image(bits(64, 64, paper), 300, 300, true);
                const auto halved = TransformationImageFilter("t", {{"width", "32"}}).run(page, results);
                const platform::Bitmap& out = bitmapOf(halved);
                for (int k = 0; k < 32; ++k)
                    ink += at(out, upright ? k : 16, upright ? 16 : k) == 0;
            }
            // A hairline of one pixel cannot keep half a pixel: it stays on
            // one of the two grids.
            EXPECT_EQ(ink, w) << (upright ? "upright" : "lying") << " stroke of " << w;
        }
}
