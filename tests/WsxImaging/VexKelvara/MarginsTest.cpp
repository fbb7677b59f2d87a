// Margins: measurement on every bit alignment against a per-pixel model,
// new images with requested margins (frames, cuts, the keep-size sentinel),
// registration, the crop entry, and the refusals (blank pages, sizes past
// 32767, margins outside the page).
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrMargins.h"

#include <leptonica/allheaders.h>

using namespace enginetest;

namespace
{
class MarginsTest : public EngineTest
{
};

tag_MARGINS modelMargins(const Picture& p)
{
    int left = p.width, top = p.height, right = p.width, bottom = p.height;
    int minX = p.width, maxX = -1, minY = p.height, maxY = -1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y))
            {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    if (maxX >= 0)
        left = minX, right = p.width - 1 - maxX, top = minY, bottom = p.height - 1 - maxY;
    return tag_MARGINS{std::int16_t(left), std::int16_t(top), std::int16_t(right), std::int16_t(bottom)};
}

bool operator==(const tag_MARGINS& a, const tag_MARGINS& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
} // namespace

TEST_F(MarginsTest, MeasuresLikeAPixelModelOnEveryAlignment)
{
    std::uint32_t seed = 1;
    for (auto [w, h] : sizeTable())
    {
        for (int kind = 0; kind < 3; ++kind)
        {
            Picture picture(w, h);
            if (kind == 1)
                picture.black[h / 2][w - 1] = true; // the last column, next to the padding
            if (kind == 2)
                picture = randomPicture(w, h, 0.02, seed++);
            Img page(newImage(picture));
            tag_MARGINS measured{};
            const int blank = modelMargins(picture).left == w;
            EXPECT_EQ(KVR_GetImageMargins(*page, &measured), blank ? 0 : 1) << w << "x" << h << " " << kind;
            EXPECT_TRUE(measured == modelMargins(picture)) << w << "x" << h << " " << kind;
        }
    }
    Picture one(100, 50);
    one.black[20][10] = true;
    Img page(newImage(one));
    tag_MARGINS m{};
    ASSERT_EQ(KVR_GetImageMargins(*page, &m), 1);
    EXPECT_TRUE((m == tag_MARGINS{10, 20, 89, 29}));
    EXPECT_EQ(KVR_GetImageMargins(*page, nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_GetImageMargins(1999, &m), KVR_ERR_HANDLE);

    // Leptonica's foreground box of a random page is the content the margins leave.
    Picture random = randomPicture(301, 77, 0.001, 99);
    Img randomPage(newImage(random));
    ASSERT_EQ(KVR_GetImageMargins(*randomPage, &m), 1);
    PIX* pix = pixCreate(301, 77, 1);
    for (int y = 0; y < 77; ++y)
        for (int x = 0; x < 301; ++x)
            if (random.at(x, y))
                pixSetPixel(pix, x, y, 1);
    BOX* box = nullptr;
    pixClipToForeground(pix, nullptr, &box);
    ASSERT_NE(box, nullptr);
    l_int32 bx, by, bw, bh;
    boxGetGeometry(box, &bx, &by, &bw, &bh);
    EXPECT_EQ(bx, m.left);
    EXPECT_EQ(by, m.top);
    EXPECT_EQ(bw, 301 - m.left - m.right);
    EXPECT_EQ(bh, 77 - m.top - m.bottom);
    boxDestroy(&box);
    pixDestroy(&pix);
}

TEST_F(MarginsTest, BuildsPagesWithRequestedMargins)
{
    Picture one(100, 50);
    one.black[20][10] = true;
    Img page(newImage(one));
    const tag_MARGINS measured{10, 20, 89, 29};
    struct Case
    {
        tag_MARGINS wanted;
        int width, height, x, y;
    } cases[] = {
        {{5, 5, 5, 5}, 11, 11, 5, 5},
        {{0, 0, 0, 0}, 1, 1, 0, 0},
        {{kKvrKeepSide, kKvrKeepSide, 0, 0}, 100, 50, 99, 49}, // content to the bottom-right corner
        {{0, 0, kKvrKeepSide, kKvrKeepSide}, 100, 50, 0, 0},
        {{kKvrKeepSide, kKvrKeepSide, kKvrKeepSide, kKvrKeepSide}, 100, 50, 10, 20},
        {{3, 0, kKvrKeepSide, 2}, 100, 3, 3, 0},
    };
    for (const Case& c : cases)
    {
        Img built(KVR_SetImageMargins(*page, &measured, &c.wanted));
        ASSERT_GT(*built, 0) << c.wanted.left << "," << c.wanted.top << "," << c.wanted.right << "," << c.wanted.bottom;
        Picture expected(c.width, c.height);
        expected.black[c.y][c.x] = true;
        EXPECT_EQ(readText(*built), toText(expected)) << c.wanted.left << "," << c.wanted.top;
    }
    // A negative margin cuts that much more off the content.
    Img box(newImage("....../.####./.####./.####./......"));
    tag_MARGINS boxMargins{};
    ASSERT_EQ(KVR_GetImageMargins(*box, &boxMargins), 1);
    const tag_MARGINS cut{-3, 0, 0, 0};
    Img cutBox(KVR_SetImageMargins(*box, &boxMargins, &cut));
    EXPECT_EQ(readText(*cutBox), "#/#/#/");
    // Refusals: no content left, a result past 32767, margins outside the page.
    const tag_MARGINS cutAll{-4, 0, 0, 0}, huge{32000, 0, 32000, 0}, outside{-5, 0, 0, 0}, tooWide{7, 0, 0, 0};
    EXPECT_EQ(KVR_SetImageMargins(*box, &boxMargins, &cutAll), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_SetImageMargins(*box, &boxMargins, &huge), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_SetImageMargins(*box, &outside, &cut), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_SetImageMargins(*box, &tooWide, &cut), KVR_ERR_PARAM);
    EXPECT_EQ(KvrLiveImageCount(), 3);
}

TEST_F(MarginsTest, CropAndRegistration)
{
    Img page(newImage("......../..##..../..#...../........"));
    tag_MARGINS detected{};
    Img cropped(KVR_CropImageEx(*page, 1, 2, 0, 1, &detected));
    ASSERT_GT(*cropped, 0);
    EXPECT_TRUE((detected == tag_MARGINS{2, 1, 4, 1}));
    EXPECT_EQ(readText(*cropped), ".##../.#.../...../");
    Img white(KVR_NewImageWH(40, 30));
    EXPECT_EQ(KVR_CropImageEx(*white, 0, 0, 0, 0, &detected), KVR_ERR_HANDLE);
    EXPECT_TRUE((detected == tag_MARGINS{40, 30, 40, 30}));
    EXPECT_EQ(KVR_CropImageEx(*page, 0, 0, 0, 0, nullptr), KVR_ERR_PARAM);
    EXPECT_EQ(KVR_CropImageEx(*page, 70000, 0, 0, 0, &detected), KVR_ERR_PARAM);

    EXPECT_EQ(KVR_RegisterImage(*page, 2, 1), 0); // already there
    EXPECT_EQ(KVR_RegisterImage(*page, 0, 0), 1);
    EXPECT_EQ(readText(*page), "##....../#......./......../......../");
    EXPECT_EQ(KVR_RegisterImage(*white, 3, 3), 0);
}

TEST_F(MarginsTest, AdjustingSizePutsOnePagesContentOnAnotherPagesSheet)
{
    // a's content (2 x 2) goes onto a white page of b's size at b's left and
    // top margins, moved in as far as the room beside it requires.
    const std::string a = "........../....##..../....#...../........../";
    struct Case
    {
        const char* b;
        const char* expected;
    };
    const Case cases[] = {
        {"......../...#..../......../......../", "......../...##.../...#..../......../"},
        // b's margins leave less room than the content needs: it ends at b's edge.
        {"......#/......./", ".....##/.....#./"},
        // A white b: all of it is margin, so the room beside the content decides.
        {"..../..../..../", "..../..##/..#./"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.b);
        Img first(newImage(a)), second(newImage(c.b));
        Img adjusted(KVR_AdjustImageSize(*first, *second));
        ASSERT_GT(*adjusted, 0);
        EXPECT_EQ(readText(*adjusted), c.expected);
        EXPECT_EQ(readText(*first), toText(fromText(a))) << "the source changed";
    }
    // Content wider than b: from its left edge, as much as b holds.
    Img wide(newImage("..######../"));
    Img narrow(newImage("...../...../"));
    Img cut(KVR_AdjustImageSize(*wide, *narrow));
    ASSERT_GT(*cut, 0);
    EXPECT_EQ(readText(*cut), "...../#####/");

    Img white(KVR_NewImageWH(20, 10)), page(newImage(a));
    EXPECT_EQ(KVR_AdjustImageSize(*white, *page), 0);
    EXPECT_EQ(KVR_AdjustImageSize(*page, 1999), KVR_ERR_HANDLE);
    EXPECT_EQ(KVR_AdjustImageSize(1999, *page), KVR_ERR_HANDLE);
}
