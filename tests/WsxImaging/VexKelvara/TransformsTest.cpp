// Quarter turns, flips and inversion against a naive per-pixel model on
// every bit alignment, and against Leptonica on random pages.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"

#include <leptonica/allheaders.h>

#include <functional>

using namespace enginetest;

namespace
{
class TransformsTest : public EngineTest
{
};

Picture transformed(const Picture& in, int width, int height, const std::function<bool(int, int)>& pixel)
{
    Picture out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.black[y][x] = pixel(x, y);
    return out;
}

struct Transform
{
    const char* name;
    std::function<int(int)> engine;
    std::function<Picture(const Picture&)> model;
};

std::vector<Transform> transforms()
{
    return {
        {"clockwise", [](int h) { return KVR_ImageFlipRot(h, 1); },
         [](const Picture& p) {
             return transformed(p, p.height, p.width, [&](int x, int y) { return p.at(y, p.height - 1 - x); });
         }},
        {"counter-clockwise", [](int h) { return KVR_ImageFlipRot(h, 3); },
         [](const Picture& p) {
             return transformed(p, p.height, p.width, [&](int x, int y) { return p.at(p.width - 1 - y, x); });
         }},
        {"half turn", [](int h) { return KVR_ImageFlipRot(h, 2); },
         [](const Picture& p) {
             return transformed(p, p.width, p.height,
                                [&](int x, int y) { return p.at(p.width - 1 - x, p.height - 1 - y); });
         }},
        {"rows top to bottom", [](int h) { return KVR_ImageFlipRot(h, 4); },
         [](const Picture& p) {
             return transformed(p, p.width, p.height, [&](int x, int y) { return p.at(x, p.height - 1 - y); });
         }},
        {"mirror", [](int h) { return KVR_ImageFlipRot(h, 8); },
         [](const Picture& p) {
             return transformed(p, p.width, p.height, [&](int x, int y) { return p.at(p.width - 1 - x, y); });
         }},
        {"invert", [](int h) { return KVR_ImageInvert(h); },
         [](const Picture& p) { return transformed(p, p.width, p.height, [&](int x, int y) { return !p.at(x, y); }); }},
    };
}

TEST_F(TransformsTest, AgreeWithThePixelModelOnEveryAlignment)
{
    std::uint32_t seed = 1;
    for (const auto& [width, height] : sizeTable())
        for (const double density : {0.0, 0.3, 0.97})
            for (const Transform& transform : transforms())
            {
                SCOPED_TRACE(testing::Message()
                             << transform.name << " " << width << " x " << height << " density " << density);
                const Picture picture = randomPicture(width, height, density, seed++);
                Img image(newImage(picture));
                ASSERT_EQ(transform.engine(*image), 1);
                bool paddingWhite = false;
                EXPECT_EQ(toText(readImage(*image, &paddingWhite)), toText(transform.model(picture)));
                EXPECT_TRUE(paddingWhite);
                tag__IMAGE record{};
                KVR_GetImageExt(*image, &record);
                EXPECT_EQ(record.rowBytes, rowBytesOf(record.width));
                EXPECT_EQ(record.columnBytes, rowBytesOf(record.height));
            }
}

TEST_F(TransformsTest, TurnsAndFlipsComposeAsExpected)
{
    const Picture picture = randomPicture(45, 29, 0.4, 77);
    Img image(newImage(picture));
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(KVR_ImageFlipRot(*image, 1), 1);
    }
    EXPECT_EQ(readImage(*image), picture);
    ASSERT_EQ(KVR_ImageFlipRot(*image, 1), 1);
    ASSERT_EQ(KVR_ImageFlipRot(*image, 3), 1);
    EXPECT_EQ(readImage(*image), picture);
    // Flags 7 turn counter-clockwise and do not flip; flags 0 do nothing.
    ASSERT_EQ(KVR_ImageFlipRot(*image, 7), 1);
    ASSERT_EQ(KVR_ImageFlipRot(*image, 0), 0);
    ASSERT_EQ(KVR_ImageFlipRot(*image, 1), 1);
    EXPECT_EQ(readImage(*image), picture);

    Img small(newImage("#.........../............/............/............/............/"));
    ASSERT_EQ(KVR_ImageFlipRot(*small, 1), 1);
    EXPECT_EQ(readText(*small), "....#/...../...../...../...../...../...../...../...../...../...../...../");
}

TEST_F(TransformsTest, InversionWithACoverageTest)
{
    Img sixty(newImage("######..../######..../"));
    EXPECT_EQ(KVR_ImageInvertExt(*sixty, 0, 0), 60);
    EXPECT_EQ(KVR_ImageInvertExt(*sixty, 3, 0), 12);
    EXPECT_EQ(KVR_ImageInvertExt(*sixty, 2, 50), 1);
    EXPECT_EQ(readText(*sixty), "......####/......####/");
    EXPECT_EQ(KVR_ImageInvertExt(*sixty, 2, 50), 0);
    EXPECT_EQ(readText(*sixty), "......####/......####/");
}

TEST_F(TransformsTest, RightMarginAndPixelHelpers)
{
    Img image(KVR_NewImageWH(12, 2));
    tag__IMAGE* record = IMGPTR(*image);
    std::fill(record->bits, record->bits + 4, 0x00);
    WhittenRightMargin(record);
    EXPECT_EQ(record->bits[1], 0x0F);
    EXPECT_EQ(record->bits[3], 0x0F);
    SetBlackPixel(record, 12, 0); // outside: ignored
    SetWhitePixel(record, 3, 1);
    EXPECT_EQ(IsBlackPixel(record, 3, 1), 0);
    EXPECT_EQ(IsBlackPixel(record, 2, 1), 1);
    EXPECT_EQ(IsBlackPixel(record, -1, 0), 0);
    EXPECT_EQ(record->bits[1], 0x0F);

    Img blank(KVR_NewImageWH(20, 20));
    tag_RECT rect{2, 2, 10, 10};
    EXPECT_EQ(NormalizeRect(*blank, &rect, 1), 0);
    EXPECT_EQ(rect.left, -1);
    EXPECT_EQ(rect.bottom, -1);
    Img dot(newImage("....../....../...##./....../"));
    tag_RECT wide{-5, -5, 100, 100};
    EXPECT_EQ(NormalizeRect(*dot, &wide, 1), 1);
    EXPECT_EQ(wide.left, 3);
    EXPECT_EQ(wide.right, 4);
    EXPECT_EQ(wide.top, 2);
    EXPECT_EQ(wide.bottom, 2);
    tag_RECT all{-5, -5, 100, 100};
    EXPECT_EQ(GetRectWeight(*dot, &all), 2);
    EXPECT_EQ(all.right, 5);
}

// Leptonica keeps 1 for black in 32-bit words, the leftmost pixel in the
// word's highest bit; the engine keeps 0 for black in bytes.
PIX* toPix(const std::vector<std::uint8_t>& rows, int width, int height, int rowBytes)
{
    PIX* pix = pixCreate(width, height, 1);
    l_uint32* data = pixGetData(pix);
    const int wordsPerLine = pixGetWpl(pix);
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < (width + 7) / 8; ++b)
        {
            const std::uint32_t black = static_cast<std::uint8_t>(~rows[static_cast<std::size_t>(y) * rowBytes + b]);
            data[y * wordsPerLine + b / 4] |= black << (24 - 8 * (b % 4));
        }
    return pix;
}

/// The engine rows (white padding) that a Leptonica page stands for.
std::vector<std::uint8_t> rowsOf(PIX* pix)
{
    const int width = static_cast<int>(pixGetWidth(pix)), height = static_cast<int>(pixGetHeight(pix));
    const int rowBytes = rowBytesOf(width), wordsPerLine = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * height, 0xFF);
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < (width + 7) / 8; ++b)
        {
            std::uint8_t byte = static_cast<std::uint8_t>(~(data[y * wordsPerLine + b / 4] >> (24 - 8 * (b % 4))));
            if (b == width / 8)
                byte |= static_cast<std::uint8_t>(0xFFu >> (width % 8));
            rows[static_cast<std::size_t>(y) * rowBytes + b] = byte;
        }
    return rows;
}

TEST_F(TransformsTest, AgreeBitForBitWithLeptonicaOnRandomPages)
{
    const std::vector<std::pair<const char*, std::function<PIX*(PIX*)>>> leptonica = {
        {"clockwise", [](PIX* p) { return pixRotate90(p, 1); }},
        {"counter-clockwise", [](PIX* p) { return pixRotate90(p, -1); }},
        {"half turn", [](PIX* p) { return pixRotate180(nullptr, p); }},
        {"rows top to bottom", [](PIX* p) { return pixFlipTB(nullptr, p); }},
        {"mirror", [](PIX* p) { return pixFlipLR(nullptr, p); }},
        {"invert", [](PIX* p) { return pixInvert(nullptr, p); }},
    };
    const std::vector<Transform> ours = transforms();
    std::mt19937 random(2024);
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1237, 611}, {800, 1001}, {2480, 3508}})
    {
        const int rowBytes = rowBytesOf(width);
        std::vector<std::uint8_t> page(static_cast<std::size_t>(rowBytes) * height);
        for (std::uint8_t& byte : page)
            byte = static_cast<std::uint8_t>(random() | random()); // about a quarter black
        for (int y = 0; y < height; ++y)                           // white padding, so Leptonica's pad bits are 0
        {
            std::uint8_t* row = page.data() + static_cast<std::size_t>(y) * rowBytes;
            if (width % 8)
                row[width / 8] |= static_cast<std::uint8_t>(0xFFu >> (width % 8));
            std::fill(row + (width + 7) / 8, row + rowBytes, 0xFF);
        }
        PIX* pix = toPix(page, width, height, rowBytes);
        for (std::size_t i = 0; i < ours.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << ours[i].name << " " << width << " x " << height);
            Img image(KVR_NewImageWH(width, height));
            ASSERT_EQ(KVR_SetImageBytes(*image, 0, static_cast<long>(page.size()), page.data()), 0);
            ASSERT_EQ(ours[i].engine(*image), 1);
            PIX* expected = leptonica[i].second(pix);
            ASSERT_NE(expected, nullptr);
            const std::vector<std::uint8_t> wanted = rowsOf(expected);
            std::vector<std::uint8_t> got(wanted.size());
            ASSERT_EQ(KVR_GetImageBytes(*image, 0, static_cast<long>(got.size()), got.data()), 0);
            EXPECT_TRUE(got == wanted);
            pixDestroy(&expected);
        }
        pixDestroy(&pix);
    }
}
} // namespace

namespace
{
TEST_F(TransformsTest, RectangleSearchesAgreeWithThePixelModel)
{
    std::mt19937 random(17);
    for (int round = 0; round < 60; ++round)
    {
        const auto sizes = sizeTable();
        const auto [width, height] = sizes[random() % sizes.size()];
        const Picture picture = randomPicture(width, height, round % 3 == 0 ? 0.02 : 0.2, random());
        Img image(newImage(picture));
        std::uniform_int_distribution<int> x(-3, width + 2), y(-3, height + 2);
        int l = x(random), r = x(random), t = y(random), b = y(random);
        if (l > r)
            std::swap(l, r);
        if (t > b)
            std::swap(t, b);
        const tag_RECT rect{static_cast<std::int16_t>(l), static_cast<std::int16_t>(t), static_cast<std::int16_t>(r),
                            static_cast<std::int16_t>(b)};
        SCOPED_TRACE(testing::Message() << width << " x " << height << " rect " << l << "," << t << "-" << r << ","
                                        << b);
        int left = -1, right = -1, top = -1, bottom = -1, columns = 0;
        std::int64_t weight = 0;
        for (int px = std::max(l, 0); px <= std::min(r, width - 1); ++px)
        {
            bool column = false;
            for (int py = std::max(t, 0); py <= std::min(b, height - 1); ++py)
                if (picture.at(px, py))
                {
                    column = true;
                    ++weight;
                    top = top < 0 ? py : std::min(top, py);
                    bottom = std::max(bottom, py);
                }
            if (column)
            {
                left = left < 0 ? px : left;
                right = px;
                ++columns;
            }
        }
        EXPECT_EQ(GetRectLeftPixel(*image, &rect), left);
        EXPECT_EQ(GetRectRightPixel(*image, &rect), right);
        EXPECT_EQ(GetRectTopPixel(*image, &rect), top);
        EXPECT_EQ(GetRectBottomPixel(*image, &rect), bottom);
        EXPECT_EQ(GetProjectedRectWeight(*image, &rect), columns);
        tag_RECT normalized = rect;
        EXPECT_EQ(NormalizeRect(*image, &normalized, 1), left >= 0 ? 1 : 0);
        if (left >= 0)
        {
            EXPECT_EQ(normalized.left, left);
            EXPECT_EQ(normalized.top, top);
            EXPECT_EQ(normalized.right, right);
            EXPECT_EQ(normalized.bottom, bottom);
        }
        tag_RECT weighed = rect;
        if (r >= 0 && b >= 0 && l < width && t < height)
        {
            EXPECT_EQ(GetRectWeight(*image, &weighed), weight);
        }
    }
}

TEST_F(TransformsTest, SidesMoveOntoTheContent)
{
    Img image(newImage("............/............/...####...../...#..#...../...####...../............/"));
    tag_RECT inner{4, 3, 5, 3};
    EXPECT_EQ(NormalizeRectOut(*image, &inner, nullptr), 1);
    EXPECT_EQ(inner.left, 3);
    EXPECT_EQ(inner.top, 2);
    EXPECT_EQ(inner.right, 6);
    EXPECT_EQ(inner.bottom, 4);
    tag_RECT white{3, 2, 6, 4};
    EXPECT_EQ(NormalizeRectOutWhite(*image, &white, nullptr), 1);
    EXPECT_EQ(white.left, 2);
    EXPECT_EQ(white.right, 7);
    EXPECT_EQ(white.top, 1);
    EXPECT_EQ(white.bottom, 5);
    tag_RECT gap{0, 0, 1, 1};
    const tag_RECT limit{0, 0, 2, 11};
    EXPECT_EQ(NormalizeRectOut(*image, &gap, &limit), 1);
    EXPECT_EQ(gap.right, 2) << "the limit stops the side";

    tag_RECT all{0, 0, 11, 5};
    EXPECT_EQ(NormalizeRectIn(*image, &all, nullptr, 1, 0), 1);
    EXPECT_EQ(all.left, 0);
    tag_RECT box{3, 2, 6, 4}; // the frame's sides move into its hollow
    EXPECT_EQ(NormalizeRectIn(*image, &box, nullptr, 1, 0), 1);
    EXPECT_EQ(box.left, 4);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(box.bottom, 3);
    Img solid(newImage("####/####/####/"));
    tag_RECT crossing{0, 0, 3, 2};
    EXPECT_EQ(NormalizeRectIn(*solid, &crossing, nullptr, 1, 0), 0);
    EXPECT_EQ(crossing.left, -1);
    tag_RECT limited{0, 0, 3, 2};
    const tag_RECT innerLimit{1, 1, 2, 1};
    EXPECT_EQ(NormalizeRectIn(*solid, &limited, &innerLimit, 1, 0), 1);
    EXPECT_EQ(limited.left, 1);
    EXPECT_EQ(limited.right, 2);

    Img line(newImage("..#./..#./..#./..#./..#./..#./..#./..#./..#./..#./"));
    EXPECT_EQ(_VertIntervalsCntPtr(IMGPTR(*line)), 1);
    Img steps(newImage("#.#/#../..#/"));
    EXPECT_EQ(_VertIntervalsCntPtr(IMGPTR(*steps)), 3);

    ImageShiftDown(IMGPTR(*steps), 1);
    EXPECT_EQ(readText(*steps), ".../#.#/#../");
    ImageShiftUp(IMGPTR(*steps), 99);
    EXPECT_EQ(readText(*steps), ".../.../.../");
    int bytes = 0;
    std::uint8_t mask = 0;
    CalculateMask(12, &bytes, &mask);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(mask, 0x0F);
}
} // namespace
