// Flattening of uneven lighting before the binarisation, on drawn pages of
// text lines whose ink is known.
//
//   RawImageLighting.ShadedTextReadsAgain    shade that the local-mean
//                                            threshold loses is lifted
//   RawImageLighting.EvenPagesAreLeftAlone   even light, surrounds, pictures,
//                                            binary, colour and small images
#include "Imvora/RawImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using imvora::RawImage;

namespace
{
// A drawn page: rows of letter-sized strokes on paper.
struct DrawnPage
{
    int width = 600, height = 800;
    std::vector<bool> ink;     // the strokes
    std::vector<bool> nearInk; // the strokes and the pixels around them
    std::vector<std::uint8_t> pixels;
    std::uint8_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
};

bool isInk(int x, int y)
{
    // Lines of 16 pixels every 40, words of letters 2 pixels thick.
    const int line = y % 40, cell = x % 90;
    if (line < 12 || line >= 28 || cell >= 70 || x < 30 || x >= 570 || y < 30 || y >= 770)
        return false;
    const int letter = cell % 8;
    return letter < 2 || (letter < 6 && (line < 14 || line >= 26));
}

// A photograph's light: the camera's flare of 35 levels everywhere, plus the
// page's reflectance (paper 220, ink 40, blurred over 3 x 3 pixels as a
// lens does) times a light that falls from `bright` at the right edge to
// `dim` at the left, with a little sensor noise. With dim 0.2 the shaded
// paper is 70 and the middle of its strokes 46.
DrawnPage photographed(double dim, double bright = 1.0)
{
    DrawnPage page;
    page.ink.resize(std::size_t(page.width) * page.height);
    page.nearInk.resize(page.ink.size());
    page.pixels.resize(page.ink.size());
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
        {
            page.ink[std::size_t(y) * page.width + x] = isInk(x, y);
            int inked = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    inked += isInk(x + dx, y + dy);
            page.nearInk[std::size_t(y) * page.width + x] = inked > 0;
            const double reflectance = 220 - (220 - 40) * inked / 9.0;
            const double light = dim + (bright - dim) * x / (page.width - 1);
            const double value = 35 + 0.8 * light * reflectance + noise(random);
            page.at(x, y) = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    return page;
}

struct Reading
{
    double inkFound;   // share of the stroke pixels of the shaded left third
                       // that came out black
    double paperBlack; // share of the paper pixels away from the strokes
                       // that came out black
};

Reading binarised(const DrawnPage& page, bool flatten, bool* flattened = nullptr)
{
    RawImage image(page.width, page.height, 1, page.pixels.data());
    const bool lifted = flatten && image.flattenLighting();
    if (flattened)
        *flattened = lifted;
    image.adaptiveThresholdScaledKernel(29, 6, true);
    long long ink = 0, found = 0, paper = 0, black = 0;
    for (std::size_t i = 0; i < page.ink.size(); ++i)
    {
        const bool isBlack = image.data()[i] == 0;
        if (page.ink[i] && int(i % page.width) < page.width / 3)
        {
            ++ink;
            found += isBlack;
        }
        else if (!page.nearInk[i])
        {
            ++paper;
            black += isBlack;
        }
    }
    return {double(found) / double(ink), double(black) / double(paper)};
}
} // namespace

TEST(RawImageLighting, ShadedTextReadsAgain)
{
    const DrawnPage page = photographed(0.2);
    // The shade matters: without flattening much of the shaded text is lost.
    const Reading plain = binarised(page, false);
    EXPECT_LT(plain.inkFound, 0.8);

    bool flattened = false;
    const Reading lifted = binarised(page, true, &flattened);
    EXPECT_TRUE(flattened);
    EXPECT_GE(lifted.inkFound, 0.95);
    EXPECT_LE(lifted.paperBlack, 0.01);
    std::printf("shaded ink found %.3f without flattening, %.3f with; paper black %.4f and %.4f\n", plain.inkFound,
                lifted.inkFound, plain.paperBlack, lifted.paperBlack);
}

TEST(RawImageLighting, EvenPagesAreLeftAlone)
{
    struct Case
    {
        std::string what;
        int width, height, channels;
        std::vector<std::uint8_t> pixels;
    };
    std::vector<Case> cases;
    const auto add = [&](const std::string& what, const DrawnPage& page) {
        cases.push_back({what, page.width, page.height, 1, page.pixels});
    };
    add("even light", photographed(1.0));
    add("light falling by a fifth", photographed(0.8));

    // An evenly lit sheet on a dark desk (30) that fills a third of the view.
    DrawnPage onDesk = photographed(1.0);
    for (int y = 0; y < onDesk.height; ++y)
        for (int x = 0; x < onDesk.width; ++x)
            if (x < 200 || y > 700)
                onDesk.at(x, y) = 30;
    add("sheet on a dark desk", onDesk);

    // A dark picture across a quarter of the page.
    DrawnPage picture = photographed(1.0);
    for (int y = 300; y < 500; ++y)
        for (int x = 100; x < 400; ++x)
            picture.at(x, y) = static_cast<std::uint8_t>(50 + (x + y) % 40);
    add("dark picture", picture);

    cases.push_back({"black throughout", 300, 400, 1, std::vector<std::uint8_t>(300 * 400, 0)});
    std::vector<std::uint8_t> darkCorner(300 * 400, 0);
    std::fill(darkCorner.end() - 300 * 10, darkCorner.end(), 200);
    cases.push_back({"black but for the last rows", 300, 400, 1, darkCorner});

    DrawnPage shaded = photographed(0.2);
    std::vector<std::uint8_t> binary(shaded.pixels.size());
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = shaded.ink[i] ? 0 : 255;
    cases.push_back({"binary", shaded.width, shaded.height, 1, binary});
    std::vector<std::uint8_t> colour;
    for (std::uint8_t v : shaded.pixels)
        colour.insert(colour.end(), {v, v, v});
    cases.push_back({"colour", shaded.width, shaded.height, 3, colour});
    cases.push_back({"below the processing constraints", 90, shaded.height, 1,
                     std::vector<std::uint8_t>(shaded.pixels.begin(), shaded.pixels.begin() + 90 * shaded.height)});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RawImage image(c.width, c.height, c.channels, c.pixels.data());
        EXPECT_FALSE(image.flattenLighting());
        EXPECT_TRUE(std::equal(c.pixels.begin(), c.pixels.end(), image.data()));
    }
}
