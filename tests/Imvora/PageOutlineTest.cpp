// Page outline, quality measures and perspective correction of raw images,
// on a photograph drawn in the test and on small hand-worked cases.
#include "tests/Imvora/PhotoFixture.h"
#include "tests/Imvora/Support.h"
#include "Imvora/PageQuality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using imvora::array;
using imvora::ELine;
using imvora::EPointBase;
using imvora::Line;
using imvora::LinearSolution;
using imvora::QualityData;
using imvora::RawImage;
using imvora::Segment;
using namespace imvoratest;

namespace
{
array<EPointBase<int>> cornersOf(std::initializer_list<EPointBase<int>> points)
{
    array<EPointBase<int>> corners;
    for (const auto& p : points)
        corners.add(p);
    return corners;
}

// Slope of the first dark bar below `top` between columns x1 and x2 of a
// grey picture: its centre row in each column, the second searched near the
// first.
double barSlope(const RawImage& grey, int x1, int x2, int top)
{
    // Centres of the dark runs of column x between rows from and to.
    const auto centres = [&](int x, int from, int to) {
        std::vector<double> found;
        int first = -1;
        for (int y = std::max(0, from); y <= std::min(grey.height(), to); ++y)
        {
            const bool dark = y < std::min(grey.height(), to) && at(grey, x, y) < 130;
            if (dark && first < 0)
                first = y;
            if (!dark && first >= 0)
            {
                // A run cut by the window's top is not a whole bar.
                if (first > std::max(0, from))
                    found.push_back((first + y - 1) / 2.0);
                first = -1;
            }
        }
        return found;
    };
    const std::vector<double> below = centres(x1, top, top + 60);
    if (below.empty())
        return 1e9;
    const double c1 = below.front();
    double best = 1e9;
    for (double c2 : centres(x2, static_cast<int>(c1) - 30, static_cast<int>(c1) + 30))
        if (std::fabs(c2 - c1) < std::fabs(best))
            best = c2 - c1;
    return best / (x2 - x1);
}
} // namespace

TEST(RawShapes, SegmentsLinesAndFits)
{
    const double pi = 3.14159265358979323846;
    struct Case
    {
        EPointBase<double> a, b;
        bool horizontal;
        double angle, intercept;
    };
    const Case cases[] = {
        {{0, 10}, {100, 20}, true, std::atan2(10, 100), 10},
        {{100, 20}, {0, 10}, true, std::atan2(10, 100), 10}, // reversed: same angle
        {{30, 0}, {20, 100}, false, std::atan2(100, -10), 30},
        {{20, 100}, {30, 0}, false, std::atan2(100, -10), 30},
        {{5, 5}, {5, 5}, false, 0, 0},
        {{0, 0}, {10, -20}, false, std::atan2(-20, 10) + pi, 0}, // -63 degrees folds to 117
    };
    for (const Case& c : cases)
    {
        const Segment s(c.a, c.b);
        EXPECT_EQ(s.orient(), c.horizontal);
        EXPECT_NEAR(s.angle(), c.angle, 1e-12);
        EXPECT_NEAR(s.intercept(), c.intercept, 1e-9);
        EXPECT_GT(s.angle(), -pi / 4);
        EXPECT_LE(s.angle(), 3 * pi / 4);
    }

    Line line;
    line.addSegment(Segment({0, 10}, {100, 10}));
    EXPECT_TRUE(line.isMatch(Segment({150, 25}, {250, 25})));
    EXPECT_DOUBLE_EQ(line.matchDelta(Segment({150, 25}, {250, 25})), 15);
    EXPECT_FALSE(line.isMatch(Segment({150, 31}, {250, 31})));   // 21 apart
    EXPECT_FALSE(line.isMatch(Segment({150, 10}, {250, 11})));   // a bit steep
    EXPECT_EQ(line.matchDelta(Segment({0, 0}, {0, 100})), -1.0); // upright
    line.addSegment(Segment({150, 16}, {450, 16}));
    EXPECT_DOUBLE_EQ(line.intercept(), (100 * 10 + 300 * 16) / 400.0);
    EXPECT_DOUBLE_EQ(line.totalLength(), 400);
    EXPECT_EQ(line.low().x, 0);
    EXPECT_EQ(line.high().x, 450);
    Line upright;
    upright.addSegment(Segment({200, 0}, {200, 50}));
    upright.addSegment(Segment({200, 80}, {200, 300}));
    const EPointBase<double> crossing = line.intersect(upright);
    EXPECT_NEAR(crossing.x, 200, 1e-9);
    EXPECT_NEAR(crossing.y, 10 + 6 * 200 / 450.0, 1e-9);

    LinearSolution fit;
    fit.solve({5, 7, 9, 11}, {0, 1, 2, 3});
    EXPECT_TRUE(fit.valid);
    EXPECT_DOUBLE_EQ(fit.slope, 2);
    EXPECT_DOUBLE_EQ(fit.intercept, 5);
    fit.solve({1, 2}, {4, 4});
    EXPECT_FALSE(fit.valid);
    fit.solve({}, {});
    EXPECT_FALSE(fit.valid);

    EXPECT_EQ(ELine({1, 1}, {4, 5}).length(), 5);
    EXPECT_EQ(ELine({1, 1}, {4, 6}).midpoint(), EPointBase<int>(2, 3));
}

TEST(RawQuality, MeasuresOfHandWorkedCorners)
{
    RawImage picture(200, 100, 1, nullptr);
    struct Case
    {
        const char* name;
        array<EPointBase<int>> corners;
        int area, rightAngles;
    };
    const Case cases[] = {
        {"rectangle", cornersOf({{0, 0}, {99, 0}, {99, 49}, {0, 49}}), 24, 100},
        {"whole picture", cornersOf({{0, 0}, {199, 0}, {199, 99}, {0, 99}}), 98, 100},
        // A kite: diagonals 199 and 55 give 5472 of 20000 pixels; its angles
        // are far from square, so the score would fall below 1.
        {"flat kite", cornersOf({{0, 50}, {100, 0}, {199, 50}, {100, 55}}), 27, 1},
        {"one corner outside", cornersOf({{0, 0}, {200, 0}, {199, 99}, {0, 99}}), 0, 0},
        {"three corners", cornersOf({{0, 0}, {99, 0}, {99, 49}}), 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(picture.measureQuadrilateral(c.corners), c.area) << c.name;
        EXPECT_EQ(picture.measurePerspective(c.corners), c.rightAngles) << c.name;
    }
    // A trapezium: angles 90, 63.2, 116.8, 90: 100 - 53.6 x 500 / 360 = 25.5.
    EXPECT_EQ(picture.measurePerspective(cornersOf({{0, 0}, {100, 0}, {50, 99}, {0, 99}})), 25);
}

TEST(RawQuality, GlareScoresAndTests)
{
    // A grey picture: no glare. A bright round spot: all its pixels near its centre.
    std::vector<std::uint8_t> bytes(300 * 200, 120);
    const RawImage plain(300, 200, 1, bytes.data());
    EXPECT_EQ(plain.measureGlare(), 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if ((x - 150) * (x - 150) + (y - 80) * (y - 80) < 64)
                bytes[y * 300 + x] = 254;
    const RawImage spot(300, 200, 1, bytes.data());
    EXPECT_EQ(spot.measureGlare(), 100);
    // The same bright pixels scattered in two far-apart halves: no spot at the mean.
    std::vector<std::uint8_t> split(300 * 200, 120);
    for (int y = 70; y < 90; ++y)
        for (int x = 0; x < 10; ++x)
            split[y * 300 + x] = split[y * 300 + 290 + x] = 253;
    EXPECT_EQ(RawImage(300, 200, 1, split.data()).measureGlare(), 0);
    // Too small for a radius of one pixel.
    EXPECT_EQ(RawImage(20, 20, 1, std::vector<std::uint8_t>(400, 255).data()).measureGlare(), 0);
    EXPECT_EQ(RawImage(20, 20, 1, std::vector<std::uint8_t>(400, 253).data()).measureGlare(), 0);

    // Weights outside 1..100 count nothing; lists of different lengths neither.
    EXPECT_EQ(spot.measureQuality({1, 2, 3}, {0, 0, 0}), 100);
    EXPECT_EQ(spot.measureQuality({1, 2, 3}, {150, 150, 150}), 100);
    EXPECT_EQ(spot.measureQuality({1, 2}, {50}), 100);
    EXPECT_EQ(spot.measureQuality({1}, {50}), 0);
    EXPECT_EQ(plain.measureQuality({1}, {50}), 100);

    array<EPointBase<int>> corners;
    corners.add({1, 1});
    EXPECT_EQ(spot.testQuality({1, 2}, {50}, corners), -1);
    EXPECT_EQ(corners.count(), 0);
    EXPECT_EQ(spot.testQuality({9, 1}, {100, 50}, corners), 1); // unknown measure scores 100
    EXPECT_EQ(plain.testQuality({1}, {100}, corners), -1);
}

TEST(RawPageOutline, FindsThePageOfAPhotograph)
{
    const PhotoFixture fixture = a4Photo();
    const RawImage photo = fixture.draw(1);
    const array<EPointBase<int>> corners = photo.findQuadrilateral();
    ASSERT_EQ(corners.count(), 4);
    const double tolerance = 0.02 * 600; // the page is about 600 pixels tall here
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(corners[k].x, fixture.corners[k].x, tolerance) << "corner " << k;
        EXPECT_NEAR(corners[k].y, fixture.corners[k].y, tolerance) << "corner " << k;
    }

    // The measures: the page covers about 54 per cent of the picture, its
    // corners are a few degrees off square.
    array<EPointBase<int>> exact;
    for (const Point& p : fixture.corners)
        exact.add(EPointBase<int>(static_cast<int>(p.x), static_cast<int>(p.y)));
    const int area = photo.measureQuadrilateral(exact);
    EXPECT_NEAR(photo.measureQuadrilateral(corners), area, 3);
    EXPECT_NEAR(photo.findMeasureQuadrilateral(), area, 3);
    QualityData quality;
    // The reduced copy's edges lie a pixel or two outside the page, five
    // times that in the picture.
    EXPECT_NEAR(quality.measureQuadrilateral(photo), area, 7);
    EXPECT_EQ(quality.mode(), QualityData::CornersOfReducedCopy);
    array<EPointBase<int>> found;
    quality.copyCorners(found);
    ASSERT_EQ(found.count(), 4);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(found[k].x, fixture.corners[k].x, 2 * tolerance) << "reduced corner " << k;
    }
    const int rightAngles = photo.measurePerspective(exact);
    EXPECT_GT(rightAngles, 60);
    EXPECT_LT(rightAngles, 100);
    EXPECT_NEAR(quality.measurePerspective(photo), rightAngles, 8);

    // A picture with no page in it: no corners.
    std::vector<std::uint8_t> dark(400 * 300, 60);
    EXPECT_EQ(RawImage(400, 300, 1, dark.data()).findQuadrilateral().count(), 0);
}

TEST(RawPageOutline, CorrectionGivesTheStraightPage)
{
    const PhotoFixture fixture = a4Photo();
    RawImage page = fixture.draw(2);
    const array<EPointBase<int>> corners = page.findQuadrilateral();
    ASSERT_EQ(corners.count(), 4);
    ASSERT_TRUE(page.perspectiveToQuadrilateral(corners));
    EXPECT_EQ(page.channels(), 3);
    const double proportion = static_cast<double>(page.width()) / page.height();
    EXPECT_NEAR(proportion, fixture.pageWidth / fixture.pageHeight, 0.03 * 0.7);
    page.grayscale();

    // Every text row comes out level: in each sampled column the bar's rows
    // are where the page says, within 1.5 per cent of the page height.
    const double sx = page.width() / fixture.pageWidth, sy = page.height() / fixture.pageHeight;
    for (double top : fixture.rowTops)
    {
        double lowestCentre = 1e9, highestCentre = -1e9;
        for (double u = fixture.textLeft + 10; u < fixture.textRight - 10; u += 15)
        {
            const int x = static_cast<int>(u * sx);
            int first = -1, last = -1;
            const int from = static_cast<int>((top - 15) * sy),
                      to = static_cast<int>((top + fixture.rowHeight + 15) * sy);
            for (int y = std::max(0, from); y < std::min(page.height(), to); ++y)
                if (at(page, x, y) < 130)
                {
                    if (first < 0)
                        first = y;
                    last = y;
                }
            ASSERT_GE(first, 0) << "no bar at row " << top << " column " << u;
            const double centre = (first + last) / 2.0;
            lowestCentre = std::min(lowestCentre, centre);
            highestCentre = std::max(highestCentre, centre);
            EXPECT_NEAR(centre, (top + fixture.rowHeight / 2) * sy, 0.015 * page.height()) << top << " " << u;
        }
        EXPECT_LE(highestCentre - lowestCentre, 3.0) << "row at " << top;
    }
    // Little of the background is left: the edges found lie a few pixels
    // outside the page, so 2 per cent in from the corners it is all page.
    const int inX = page.width() / 50 + 1, inY = page.height() / 50 + 1;
    EXPECT_GT(at(page, inX, inY), 150);
    EXPECT_GT(at(page, page.width() - 1 - inX, inY), 150);
    EXPECT_GT(at(page, inX, page.height() - 1 - inY), 150);
    EXPECT_GT(at(page, page.width() - 1 - inX, page.height() - 1 - inY), 150);

    // cropToQuadrilateral cuts the same page out (bilinearly) at the same size.
    RawImage cut = fixture.draw(2);
    cut.cropToQuadrilateral(corners);
    EXPECT_EQ(cut.width(), page.width());
    EXPECT_EQ(cut.height(), page.height());
}

TEST(RawPerspective, MapsFromCorners)
{
    RawImage picture(300, 200, 1, nullptr);
    imvora::PerspTransformArgsBase<double> map;
    // An upright left edge (corners 0 and 2 share their x) is a valid page.
    array<EPointBase<double>> corners;
    for (const EPointBase<double>& p : {EPointBase<double>(10, 20), EPointBase<double>(280, 10),
                                        EPointBase<double>(10, 190), EPointBase<double>(290, 195)})
        corners.add(p);
    ASSERT_TRUE(picture.perspGetTransform(corners, map));
    // Each corner reads the matching corner of the picture.
    const double targets[4][2] = {{0, 0}, {300, 0}, {0, 200}, {300, 200}};
    for (int k = 0; k < 4; ++k)
    {
        const double x = corners[k].x, y = corners[k].y;
        const double den = map.g * x + map.h * y + map.i;
        EXPECT_NEAR((map.a * x + map.b * y + map.c) / den, targets[k][0], 1e-6);
        EXPECT_NEAR((map.d * x + map.e * y + map.f) / den, targets[k][1], 1e-6);
    }
    // Three corners on one line, or too few corners: no map.
    array<EPointBase<double>> flat;
    for (const EPointBase<double>& p :
         {EPointBase<double>(0, 0), EPointBase<double>(100, 0), EPointBase<double>(200, 0), EPointBase<double>(50, 50)})
        flat.add(p);
    EXPECT_FALSE(picture.perspGetTransform(flat, map));
    flat.removeRange(3, 1);
    EXPECT_FALSE(picture.perspGetTransform(flat, map));

    // The identity map resamples to the same picture.
    std::mt19937 random(41);
    RawImage image = randomImage(150, 120, 3, random);
    const auto before = pixels(image);
    array<EPointBase<double>> whole;
    for (const EPointBase<double>& p : {EPointBase<double>(0, 0), EPointBase<double>(150, 0),
                                        EPointBase<double>(0, 120), EPointBase<double>(150, 120)})
        whole.add(p);
    ASSERT_TRUE(image.perspGetTransform(whole, map));
    image.perspTransform(map);
    EXPECT_EQ(pixels(image), before);
}

TEST(RawPerspective, HoughPiecesAndRandomNumbers)
{
    for (int k = 0; k < 50; ++k)
    {
        EXPECT_EQ(RawImage::erand(1), 0);
    }
    array<int> counts(7, 0);
    for (int k = 0; k < 7000; ++k)
    {
        const int v = RawImage::erand(7);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
        ++counts[v];
    }
    for (int c : counts)
    {
        EXPECT_GT(c, 800);
    }
    // The shuffle starts afresh each time: the same order twice.
    array<int> first, second;
    for (int k = 0; k < 100; ++k)
        first.add(k), second.add(k);
    RawImage::houghShuffle(first);
    RawImage::houghShuffle(second);
    int moved = 0;
    for (int k = 0; k < 100; ++k)
    {
        EXPECT_EQ(first[k], second[k]);
        moved += first[k] != k;
    }
    EXPECT_GT(moved, 80);

    // Runs along a row: 5 pixels (too short), a gap, 8 pixels; one pixel a
    // row lower still continues the run.
    ConstraintGuard guard(1, 100);
    std::vector<std::uint8_t> bytes(30 * 5, 0);
    for (int x = 2; x < 7; ++x)
        bytes[2 * 30 + x] = 255;
    for (int x = 10; x < 18; ++x)
        bytes[(x == 14 ? 3 : 2) * 30 + x] = 255;
    RawImage runs(30, 5, 1, bytes.data());
    array<ELine> pieces;
    runs.houghCheckLine(pieces, {0, 2}, {29, 2}, 5);
    ASSERT_EQ(pieces.count(), 1);
    EXPECT_EQ(pieces[0].start, EPointBase<int>(10, 2));
    EXPECT_EQ(pieces[0].end, EPointBase<int>(18, 2));
    // A line from far outside walks only its stretch over the picture.
    std::vector<std::uint8_t> column(30 * 5, 0);
    for (int y = 0; y < 5; ++y)
        column[y * 30 + 7] = 255;
    RawImage upright(30, 5, 1, column.data());
    array<ELine> farPieces;
    upright.houghCheckLine(farPieces, {7, 2000000000}, {7, -2000000000}, 3);
    ASSERT_EQ(farPieces.count(), 1);
    EXPECT_EQ(farPieces[0].start, EPointBase<int>(7, 4));
    // Every pixel walked over is used up, those of the short run too.
    for (int x = 0; x < 30; ++x)
    {
        EXPECT_EQ(at(runs, x, 2) | at(runs, x, 3), 0) << x;
    }
}

TEST(RawPerspective, StraightensAPhotograph)
{
    // Too small for the constraints: unchanged.
    std::mt19937 random(43);
    RawImage small = randomImage(99, 300, 1, random);
    const auto before = pixels(small);
    small.perspective();
    EXPECT_EQ(pixels(small), before);

    // The text rows of a photographed page, after the correction, run level.
    const PhotoFixture fixture = a4Photo();
    RawImage photo = fixture.draw(3);
    imvora::PerspTransformArgsBase<double> map;
    ASSERT_TRUE(photo.perspGetTransform(map));
    RawImage original(photo);
    original.grayscale();
    photo.perspective();
    EXPECT_EQ(photo.width(), fixture.width);
    EXPECT_EQ(photo.height(), fixture.height);
    photo.grayscale();
    for (int top : {250, 400, 550})
    {
        const double tiltBefore = barSlope(original, 200, 440, top);
        const double tiltAfter = barSlope(photo, 200, 440, top);
        EXPECT_GT(std::fabs(tiltBefore), 0.03) << "bar below " << top;
        EXPECT_LT(std::fabs(tiltAfter), 0.015) << "bar below " << top << ", slope before " << tiltBefore;
    }
}
