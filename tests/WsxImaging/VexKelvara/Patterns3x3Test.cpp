// The 3 x 3 machine: every table of the engine against a naive per-pixel
// matcher (the transforms built here by turning and mirroring a grid), the
// morphology against Leptonica's brick operations, and the skeleton,
// smoothing and slot rules.
//
// Border convention compared: outside the image is white and a pass never
// changes the last row. Leptonica's default (asymmetric) boundary condition
// also reads white outside, so a single operation agrees on every row but
// the last, and two in a row on every row but the last two.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"
#include "tests/WsxImaging/VexKelvara/LeptonicaPicture.h"

#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"

#include <array>
#include <functional>

using namespace enginetest;

namespace
{
class Patterns3x3Test : public EngineTest
{
};

/// -1 either colour, 0 black, 1 white; [row][column].
using Grid = std::array<std::array<int, 3>, 3>;

Grid gridOf(int value, int dontCare)
{
    Grid grid{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            const int bit = 1 << (3 * r + 2 - c);
            grid[r][c] = (dontCare & bit) ? -1 : ((value & bit) ? 1 : 0);
        }
    return grid;
}

Grid turnedClockwise(const Grid& g)
{
    Grid out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = g[2 - c][r];
    return out;
}

Grid mirrored(const Grid& g)
{
    Grid out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = g[r][2 - c];
    return out;
}

struct PatternRule
{
    int value, dontCare;
    bool allTransforms;
};

std::vector<Grid> expand(const std::vector<PatternRule>& rules)
{
    std::vector<Grid> grids;
    for (const PatternRule& rule : rules)
    {
        Grid g = gridOf(rule.value, rule.dontCare);
        for (int turn = 0; turn < (rule.allTransforms ? 4 : 1); ++turn, g = turnedClockwise(g))
        {
            grids.push_back(g);
            if (rule.allTransforms)
                grids.push_back(mirrored(g));
        }
    }
    return grids;
}

/// One pass as a naive model: decisions on the picture as it was, outside
/// white, the last row kept.
Picture naivePass(const Picture& in, const std::vector<Grid>& grids)
{
    Picture out = in;
    auto white = [&](int x, int y) { return x < 0 || y < 0 || x >= in.width || y >= in.height || !in.at(x, y); };
    for (int y = 0; y + 1 < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (const Grid& g : grids)
            {
                bool match = true;
                for (int r = 0; r < 3 && match; ++r)
                    for (int c = 0; c < 3 && match; ++c)
                        if (g[r][c] >= 0)
                            match = (white(x + c - 1, y + r - 1) ? 1 : 0) == g[r][c];
                if (match)
                {
                    out.black[y][x] = !in.at(x, y);
                    break;
                }
            }
    return out;
}

Kvr3x3Table tableOf(const std::vector<PatternRule>& rules)
{
    Kvr3x3Table table;
    for (const PatternRule& rule : rules)
        table.add(rule.value, rule.dontCare, rule.allTransforms ? 0x3F : 0);
    return table;
}

struct NamedTable
{
    const char* name;
    std::vector<PatternRule> patterns;
    int flags;
};

/// The engine's tables with the pass flags it runs them with.
std::vector<NamedTable> engineTables()
{
    return {
        {"fatten, eight neighbours", {{0x10, 0x1EB, true}, {0x10, 0x1ED, true}}, 0x1000},
        {"trim, eight neighbours", {{0x001, 0x1EE, true}, {0x002, 0x1ED, true}}, 0x20FF},
        {"fatten from above", {{0x10, 0x1ED, false}}, 0x1000},
        {"fatten from the top right and left", {{0x10, 0x1EE, false}, {0x10, 0x1CF, false}}, 0x1000},
        {"trim from below", {{0x080, 0x16F, false}}, 0x20FF},
        {"trim from the bottom left", {{0x100, 0x0EF, false}}, 0x20FF},
        {"outline, 4-connected interior", {{0, 0x145, true}}, 0xFF},
        {"outline, 8-connected interior", {{0, 0, true}}, 0xFF},
        {"notches", {{0x017, 0, true}}, 0x200},
        {"notches, top left either", {{0x017, 0x004, true}}, 0x200},
        {"bumps, bottom left either", {{0x02F, 0x100, true}}, 0x4FF},
        {"fax steps", {{0x030, 0x147, true}}, 0x200},
        {"speckle corners", {{0x022, 0x1CD, true}, {0x1EF, 0x080, true}}, 0x100},
        {"isolated pixels", {{0x1EF, 0, true}}, 0},
        {"white holes", {{0x10, 0x145, false}}, 0x4FF},
        {"thinning A",
         {{0x1C0, 0x140, false},
          {0x1E0, 0x040, false},
          {0x1C8, 0x100, false},
          {0x049, 0x041, false},
          {0x04B, 0x040, false},
          {0x0C9, 0x001, false},
          {0x1E4, 0, false},
          {0x040, 0, false},
          {0x04F, 0, false},
          {0x1C9, 0, false}},
         0xFF},
    };
}

int g_CancelCode = 0;
int cancellingCallback(int, int code, int, tag_CBSTATUS*)
{
    return code == g_CancelCode ? 0 : 1;
}
} // namespace

TEST_F(Patterns3x3Test, EveryEngineTableMatchesTheNaiveModelOnRandomImages)
{
    std::uint32_t seed = 1;
    for (const NamedTable& named : engineTables())
    {
        const Kvr3x3Table table = tableOf(named.patterns);
        const std::vector<Grid> grids = expand(named.patterns);
        for (const auto& [width, height] : sizeTable())
            for (double density : {0.2, 0.6, 0.9})
            {
                const Picture page = randomPicture(width, height, density, ++seed);
                Img image(newImage(page));
                const int changed = _Kvr3x3ProcessPtr(IMGPTR(*image), table, named.flags);
                bool paddingWhite = false;
                const Picture result = readImage(*image, &paddingWhite);
                const Picture expected = naivePass(page, grids);
                ASSERT_EQ(toText(result), toText(expected)) << named.name << " " << width << "x" << height;
                EXPECT_EQ(changed, expected == page ? 0 : 1) << named.name;
                EXPECT_TRUE(paddingWhite) << named.name;
            }
    }
}

TEST_F(Patterns3x3Test, TransformFlagsListEachTransformOnce)
{
    int list[kKvr3x3Transforms];
    EXPECT_EQ(Kvr3x3TransformsOf(0, list), 1);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(Kvr3x3TransformsOf(0x3F, list), 8);
    ASSERT_EQ(Kvr3x3TransformsOf(0x10, list), 2); // R0 and F180
    EXPECT_EQ(list[1], 6);
    ASSERT_EQ(Kvr3x3TransformsOf(0x22, list), 4); // R0, R90, F0, F90
    EXPECT_EQ((std::vector<int>(list, list + 4)), (std::vector<int>{0, 1, 4, 5}));
    // A pattern that all transforms map onto itself is stored once.
    Kvr3x3Table table;
    table.add(0x10, 0x1EF, 0x3F);
    EXPECT_EQ(table.patterns().size(), 1u);
    // The top-middle neighbour turned clockwise is the middle-right one.
    EXPECT_EQ(Kvr3x3Transform(0x002, 1), 0x008);
}

TEST_F(Patterns3x3Test, SkipRulesLeaveTheBytesTheyName)
{
    // The all-white pattern blackens every white pixel, except where the
    // pass is told to skip white bytes or all-white neighbourhoods.
    const Kvr3x3Table allWhite = tableOf({{0x1FF, 0, false}});
    const Picture white(40, 6);
    Img plain(newImage(white));
    EXPECT_EQ(_Kvr3x3ProcessPtr(IMGPTR(*plain), allWhite, 0x100), 1);
    const Picture blackened = readImage(*plain);
    EXPECT_EQ(blackCount(blackened), 40 * 5); // all but the kept last row
    for (int flags : {0xFF, 0x1000, 0x200})
    {
        Img skipped(newImage(white));
        EXPECT_EQ(_Kvr3x3ProcessPtr(IMGPTR(*skipped), allWhite, flags), 0) << flags;
        EXPECT_EQ(readText(*skipped), toText(white));
    }
}

TEST_F(Patterns3x3Test, CountingPassCountsAndFlipsOnlyInsideItsRange)
{
    const std::vector<PatternRule> isolated = {{0x1EF, 0, true}};
    const Kvr3x3Table table = tableOf(isolated);
    const Picture page = randomPicture(70, 40, 0.05, 7);
    const Picture model = naivePass(page, expand(isolated));
    // Byte columns 2 to 5 (pixels 16 to 47), rows 10 to 39 (the last row included).
    long expected = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = 16; x < 48; ++x)
        {
            bool lone = page.at(x, y);
            for (int dy = -1; dy <= 1 && lone; ++dy)
                for (int dx = -1; dx <= 1 && lone; ++dx)
                    if ((dx || dy) && x + dx >= 0 && x + dx < 70 && y + dy >= 0 && y + dy < 40)
                        lone = !page.at(x + dx, y + dy);
            expected += lone;
        }
    ASSERT_GT(expected, 3);
    Img image(newImage(page));
    EXPECT_EQ(_Kvr3x3CountModifPtr(IMGPTR(*image), table, 2, 5, 10, 39, 0, 0), expected);
    EXPECT_EQ(readText(*image), toText(page)); // mask 0 only counts
    EXPECT_EQ(_Kvr3x3CountModifPtr(IMGPTR(*image), table, 2, 5, 10, 39, 0xFF, 0), expected);
    const Picture flipped = readImage(*image);
    for (int y = 0; y < 39; ++y)
        for (int x = 0; x < 70; ++x)
        {
            const bool inside = y >= 10 && x >= 16 && x < 48;
            ASSERT_EQ(flipped.at(x, y), inside ? model.at(x, y) : page.at(x, y)) << x << "," << y;
        }
    // Ranges beyond the image are clipped.
    EXPECT_GE(_Kvr3x3CountModifPtr(IMGPTR(*image), table, -5, 900, -3, 900, 0, 0), 0);
}

TEST_F(Patterns3x3Test, MorphologyAgreesWithLeptonicaBricks)
{
    using Operation = std::function<void(int)>;
    using Reference = std::function<PIX*(PIX*)>;
    const auto cross = [] {
        SEL* sel = selCreate(3, 3, "cross");
        for (auto [r, c] : {std::pair{0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}})
            selSetElement(sel, r, c, SEL_HIT);
        selSetOrigin(sel, 1, 1);
        return sel;
    };
    struct Case
    {
        const char* name;
        Operation engine;
        Reference leptonica;
        int exactRows; // rows from the bottom that may differ
    };
    const std::vector<Case> cases = {
        {"dilate 3x3", [](int h) { KVR_ImageMorphology(h, 1, 1, 4); },
         [](PIX* p) { return pixDilateBrick(nullptr, p, 3, 3); }, 1},
        {"erode 3x3", [](int h) { KVR_ImageMorphology(h, 2, 1, 4); },
         [](PIX* p) { return pixErodeBrick(nullptr, p, 3, 3); }, 1},
        {"dilate 5x5 as two passes", [](int h) { KVR_ImageMorphology(h, 1, 2, 4); },
         [](PIX* p) { return pixDilateBrick(nullptr, p, 5, 5); }, 2},
        {"open 3x3",
         [](int h) {
             KVR_ImageMorphology(h, 2, 1, 4);
             KVR_ImageMorphology(h, 1, 1, 4);
         },
         [](PIX* p) { return pixOpenBrick(nullptr, p, 3, 3); }, 2},
        {"close 3x3",
         [](int h) {
             KVR_ImageMorphology(h, 1, 1, 4);
             KVR_ImageMorphology(h, 2, 1, 4);
         },
         [](PIX* p) { return pixCloseBrick(nullptr, p, 3, 3); }, 2},
        {"outline, 8-connected", [](int h) { KVR_ImageMorphology(h, 3, 0, 1); },
         [](PIX* p) {
             PIX* eroded = pixErodeBrick(nullptr, p, 3, 3);
             PIX* outline = pixSubtract(nullptr, p, eroded);
             pixDestroy(&eroded);
             return outline;
         },
         0},
        {"outline, 4-connected", [](int h) { KVR_ImageMorphology(h, 3, 0, 0); },
         [&cross](PIX* p) {
             SEL* sel = cross();
             PIX* eroded = pixErode(nullptr, p, sel);
             PIX* outline = pixSubtract(nullptr, p, eroded);
             pixDestroy(&eroded);
             selDestroy(&sel);
             return outline;
         },
         0},
    };
    std::vector<Picture> pages = {strokePage(333, 190, 3)};
    std::uint32_t seed = 40;
    for (int width : {31, 32, 33, 63, 64, 65, 127, 200})
        for (double density : {0.5, 0.85})
            pages.push_back(randomPicture(width, 23, density, ++seed));
    for (const Case& c : cases)
        for (const Picture& page : pages)
        {
            Img image(newImage(page));
            c.engine(*image);
            PixPtr source = toPix(page);
            PixPtr expectedPix(c.leptonica(source.get()));
            const Picture expected = fromPix(expectedPix.get());
            const Picture result = readImage(*image);
            const int rows = page.height - c.exactRows;
            ASSERT_EQ(toText(topRows(result, rows)), toText(topRows(expected, rows))) << c.name << " " << page.width;
            EXPECT_EQ(result.black.back(), c.exactRows ? page.black.back() : expected.black.back()) << c.name;
        }
}

TEST_F(Patterns3x3Test, SmallShapesGrowShrinkOutlineAndThin)
{
    Img dot(newImage("...../...../..#../...../...../"));
    EXPECT_EQ(KVR_ImageMorphology(*dot, 1, 1, 4), 1);
    EXPECT_EQ(readText(*dot), toText(fromText("...../.###./.###./.###./...../")));
    EXPECT_EQ(KVR_ImageMorphology(*dot, 2, 1, 4), 1);
    EXPECT_EQ(readText(*dot), toText(fromText("...../...../..#../...../...../")));
    EXPECT_EQ(KVR_ImageMorphology(*dot, 2, 1, 4), 1);
    EXPECT_EQ(readText(*dot), toText(fromText("...../...../...../...../...../")));
    EXPECT_EQ(KVR_ImageMorphology(*dot, 2, 1, 4), 0);
    EXPECT_EQ(KVR_ImageMorphology(*dot, 1, 0, 4), 0); // no passes
    EXPECT_EQ(KVR_ImageMorphology(*dot, 9, 1, 4), 0); // no such operation

    Img square(newImage("......./.#####./.#####./.#####./.#####./.#####./......./"));
    EXPECT_EQ(KVR_ImageMorphology(*square, 3, 0, 0), 1);
    EXPECT_EQ(readText(*square), toText(fromText("......./.#####./.#...#./.#...#./.#...#./.#####./......./")));

    // Growing to the right by runs, and from one direction by the table.
    Img runs(newImage("......./...#.../......./"));
    EXPECT_EQ(KVR_ImageMorphology(*runs, 1, 2, 1), 1);
    EXPECT_EQ(readText(*runs), toText(fromText("......./.#####./......./")));
    Img below(newImage("....../..#.../....../....../"));
    EXPECT_EQ(KVR_ImageMorphology(*below, 1, 2, 0x100), 1);                        // black comes in from above
    EXPECT_EQ(readText(*below), toText(fromText("....../..#.../..#.../....../"))); // the last row stays

    // A thick bar thins to a line one pixel high.
    Picture bar(44, 17);
    for (int y = 4; y < 13; ++y)
        for (int x = 5; x < 39; ++x)
            bar.black[y][x] = true;
    Img thick(newImage(bar));
    EXPECT_EQ(KVR_ImageMorphology(*thick, 4, 0, 0), 1);
    const Picture thin = readImage(*thick);
    int columnsWithBlack = 0;
    for (int x = 0; x < bar.width; ++x)
    {
        int black = 0;
        for (int y = 0; y < bar.height; ++y)
            black += thin.at(x, y);
        EXPECT_LE(black, 1) << "column " << x;
        columnsWithBlack += black;
    }
    EXPECT_GE(columnsWithBlack, 20);
    const int iterator = KVR_CreateObjectIterator(*thick);
    tag_OBJECT object{};
    int objects = 0;
    while (KVR_GetNextObject(iterator, &object) == 1)
        ++objects;
    EXPECT_EQ(objects, 1);
}

TEST_F(Patterns3x3Test, SmoothingFillsNotchesAndRemovesBumps)
{
    const Picture plain = fromText("............/............/..########../..########../..########../............/");
    const Picture rough = fromText("............/...#......../..####.###../..########../..########../............/");
    for (int mode : {0, 1, 7})
    {
        Img image(newImage(rough));
        EXPECT_EQ(KVR_SmoothChar(*image, mode), 1) << mode;
        EXPECT_EQ(readText(*image), toText(plain)) << mode;
        EXPECT_EQ(KVR_SmoothChar(*image, mode), 0) << mode;
    }
}

TEST_F(Patterns3x3Test, SlotsAreLimitedAndChecked)
{
    for (int slot = 1; slot <= kKvr3x3Slots; ++slot)
    {
        ASSERT_EQ(_Kvr3x3AddTable(0, 0x10, 0x1ED, 0x3F), slot);
    }
    EXPECT_EQ(_Kvr3x3AddTable(0, 0x10, 0x1ED, 0x3F), KVR_ERR_PARAM); // a 33rd table
    EXPECT_EQ(_Kvr3x3AddTable(33, 0x10, 0x1ED, 0), KVR_ERR_PARAM);
    EXPECT_EQ(_Kvr3x3AddTable(5, 0x10, 0x1EB, 0x3F), 5); // more patterns into a used slot
    Img image(newImage("...../..#../...../...../"));
    EXPECT_EQ(_Kvr3x3Process(*image, 5, 0x1000), 1);
    EXPECT_EQ(readText(*image), toText(fromText(".###./.###./.###./...../")));
    EXPECT_EQ(_Kvr3x3Process(9999, 5, 0), KVR_ERR_HANDLE);
    EXPECT_EQ(_Kvr3x3DelTable(5), 0);
    EXPECT_EQ(_Kvr3x3DelTable(5), KVR_ERR_PARAM);
    EXPECT_EQ(_Kvr3x3Process(*image, 5, 0), KVR_ERR_PARAM);
    EXPECT_EQ(_Kvr3x3AddTable(0, 0x10, 0x1ED, 0), 5); // the freed slot is taken first
    // A table holds at most 256 patterns; a refused addition adds nothing.
    Kvr3x3Table full;
    for (int v = 0; v < 256; ++v)
    {
        ASSERT_EQ(full.add(v, 0x100, 0), 1);
    }
    EXPECT_EQ(full.add(0x100, 0, 0), KVR_ERR_PARAM);
    EXPECT_EQ(full.patterns().size(), 256u);
    G3X3Close();
    EXPECT_EQ(_Kvr3x3AddTable(0, 0x10, 0x1ED, 0), 1);
    G3X3Close();
}

TEST_F(Patterns3x3Test, CancelledMorphologyAnswersMinusFortyTwo)
{
    tag_CBSTATUS status{};
    ASSERT_EQ(KVR_FileCommand(0, 5, 0, 0, reinterpret_cast<void*>(&cancellingCallback), &status), 0);
    g_CancelCode = kKvrProgress3x3;
    Img image(newImage(randomPicture(40, 30, 0.5, 3)));
    EXPECT_EQ(KVR_ImageMorphology(*image, 1, 1, 4), KVR_ERR_CANCELLED);
    g_CancelCode = kKvrProgressSmoothing;
    EXPECT_EQ(KVR_SmoothChar(*image, 0), KVR_ERR_CANCELLED);
    KVR_FileCommand(0, 5, 0, 0, nullptr, nullptr);
}
