// The deskew transform's shears, which move whole words of pixels, against a
// model that moves one pixel at a time: for plans of one horizontal shear,
// one vertical shear and both, both turns, white and black corners, and
// pages whose rows end inside a byte.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrSkew.h"

#include <algorithm>
#include <cmath>

using namespace enginetest;

namespace
{
class ShearTest : public EngineTest
{
};

double radiansOf(int tenths)
{
    return tenths / 10.0 * 3.142 / 180.0;
}

int periodOf(int tenths)
{
    return tenths == 0 ? 32000 : static_cast<int>(1.0 / std::fabs(std::tan(-radiansOf(tenths)))) + 1;
}

/// The plan's shears pixel by pixel: the horizontal shear moves row y
/// right by start + step x floor(y / period), the vertical shear moves
/// pixel column x down by start + step x floor((x + 1) / period); black is
/// added on white, and what falls outside the page (its row bytes across,
/// its rows down) is lost.
Picture sheared(const Picture& page, int width, int height, int rowBytes, const std::int16_t plan[5])
{
    const int horizontal = plan[2], vertical = plan[1];
    // Both steps on pictures as wide as the destination's row bytes.
    Picture now(rowBytes * 8, height);
    if (horizontal != 0)
    {
        const double t = std::fabs(std::tan(-radiansOf(horizontal)));
        const int start = horizontal > 0 ? 0 : static_cast<int>(t * page.height);
        const int step = horizontal > 0 ? 1 : -1;
        const int pageWidth = std::min(page.width, plan[4] > 0 ? int(plan[4]) : page.width);
        for (int y = 0; y < std::min(page.height, height); ++y)
        {
            const int shift = start + step * (y / periodOf(horizontal));
            if (shift < 0 || shift >= width)
                continue;
            for (int x = 0; x < pageWidth && x + shift < now.width; ++x)
                if (page.at(x, y))
                    now.black[y][x + shift] = true;
        }
    }
    else
        for (int y = 0; y < std::min(page.height, height); ++y)
            for (int x = 0; x < page.width; ++x)
                now.black[y][x] = page.at(x, y);
    if (vertical != 0)
    {
        const Picture before = now;
        const int beforeWidth = horizontal != 0 ? width : page.width;
        const int beforeRows = horizontal != 0 ? height : page.height;
        const int rows = std::min(beforeRows, plan[3] > 0 ? int(plan[3]) : beforeRows);
        const double t = std::fabs(std::tan(-radiansOf(vertical)));
        const int start = vertical > 0 ? static_cast<int>(t * width) : 0;
        const int step = vertical > 0 ? -1 : 1;
        const int beforeRowBytes = horizontal != 0 ? rowBytes : rowBytesOf(page.width);
        const int pixels = 8 * std::min({(beforeWidth + 7) / 8, beforeRowBytes, rowBytes});
        now = Picture(rowBytes * 8, height);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < pixels; ++x)
            {
                const int target = y + start + step * ((x + 1) / periodOf(vertical));
                if (before.at(x, y) && target >= 0 && target < height)
                    now.black[target][x] = true;
            }
    }
    Picture result(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            result.black[y][x] = now.at(x, y);
    return result;
}

Picture inverted(Picture picture)
{
    for (auto& row : picture.black)
        row.flip();
    return picture;
}
} // namespace

TEST_F(ShearTest, ShearsMovePixelsAsThePlanSays)
{
    const struct
    {
        int vertical, horizontal; // tenths of a degree, below the rotation threshold
        int width, height;
        std::uint8_t fill;
    } cases[] = {
        {20, 20, 203, 157, 0xFF}, {-20, 35, 130, 211, 0xFF}, {7, -3, 333, 90, 0xFF},    {-50, -50, 97, 301, 0xFF},
        {0, 15, 250, 120, 0xFF},  {15, 0, 121, 250, 0xFF},   {30, -25, 180, 180, 0x00}, {1, 1, 700, 40, 0xFF},
    };
    std::uint32_t seed = 3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.vertical << " / " << c.horizontal << " on " << c.width << " x "
                                        << c.height);
        const Picture page = randomPicture(c.width, c.height, 0.3, ++seed);
        Img source(newImage(page));
        tag_SKEW skew{};
        skew.nSkew = static_cast<std::int16_t>(c.vertical);
        skew.nSkew2 = static_cast<std::int16_t>(c.horizontal);
        skew.cFill = c.fill;
        Img dest(NewPlannedImageLocal(*source, &skew));
        ASSERT_GT(*dest, 0);
        tag__IMAGE* record = IMGPTR(*dest);
        std::int16_t plan[5];
        std::copy(record->plan, record->plan + 5, plan);
        ASSERT_EQ(plan[0], 0); // shears only
        ASSERT_TRUE(_CheckImage(*source, 1) && _CheckImage(*dest, 2));
        ASSERT_GE(Deskew_ImageTransform(*source, IMGPTR(*source), record), 0);
        // Black corners: the transform works on the inverted page and
        // inverts its result.
        const bool black = c.fill != 0xFF;
        Picture expected =
            sheared(black ? inverted(page) : page, record->width, record->height, record->rowBytes, plan);
        if (black)
            expected = inverted(expected);
        bool paddingWhite = false;
        EXPECT_TRUE(readImage(*dest, &paddingWhite) == expected);
        EXPECT_TRUE(paddingWhite);
        EXPECT_TRUE(readImage(*source) == page); // the source is left as it came
    }
}
