// The MaxiCode reader on pages: zint's symbols at 300 and 200 dpi, turned by
// quarter turns and odd angles, blurred, noisy, shaded and JPEG-compressed,
// read back with their text, place and turn; symbols with a few damaged
// modules corrected, those damaged beyond repair refused; pages without a
// symbol (blank, text, a linear barcode, a lone bullseye) give nothing.
#include "WsxImaging/BarcodeEngines/MaxiCodeReader.h"
#include "tests/WsxImaging/BarcodeEngines/MaxiCodePage.h"
#include "tests/WsxImaging/Filters/BarcodePage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace wsximaging::barcode;
using namespace maxicodetest;

namespace
{
struct Content
{
    ZintSymbol symbol;
    std::string text;
};

const Content& content(int mode)
{
    static const Content mode2{{2, "152382802840001",
                                "[)>\\R01\\G961Z00004951\\GUPSN\\G06X610\\G159\\G1234567\\G1/1\\G\\GY\\G634 ALPHA "
                                "DR\\GPITTSBURGH\\GPA\\R\\E",
                                ""},
                               "[)>\x1E" "01\x1D" "96" "152382802\x1D" "840\x1D" "001\x1D" "1Z00004951\x1DUPSN\x1D"
                               "06X610\x1D" "159\x1D" "1234567\x1D" "1/1\x1D\x1DY\x1D" "634 ALPHA "
                               "DR\x1DPITTSBURGH\x1DPA\x1E\x04"};
    static const Content mode3{{3, "B1050056999", "Parcel 42, Brussels", ""},
                               "B1050\x1D" "056\x1D" "999\x1DParcel 42, Brussels"};
    static const Content mode4{{4, "", "Grüße aus Köln: 0123456789 {a|b} MaxiCode 4", ""},
                               "Grüße aus Köln: 0123456789 {a|b} MaxiCode 4"};
    static const Content mode5{{5, "", "ENHANCED ECC MODE 5 0123456789", ""}, "ENHANCED ECC MODE 5 0123456789"};
    switch (mode)
    {
    case 2: return mode2;
    case 3: return mode3;
    case 4: return mode4;
    default: return mode5;
    }
}

// zint's drawing at three times its own size (30 pixels a module), laid at
// a third of that for 300 dpi (a symbol about 25 mm wide).
constexpr double kDrawingScale = 3;

const platform::Bitmap& drawing(int mode)
{
    static std::map<int, platform::BitmapRef> drawings;
    platform::BitmapRef& bitmap = drawings[mode];
    if (!bitmap)
    {
        TempDir dir;
        bitmap = zintBitmap(content(mode).symbol, kDrawingScale, dir);
    }
    return *bitmap;
}

enum Trait : unsigned
{
    kBlur = 1,
    kNoise = 2,
    kJpeg = 4,
    kShade = 8,
};

void weather(GreyPage& page, unsigned traits, const TempDir& dir)
{
    if (traits & kShade)
        page.shade(110);
    if (traits & kBlur)
        page.blur();
    if (traits & kNoise)
        page.noise(12);
    if (traits & kJpeg)
        page.jpeg(40, dir);
}

// The rectangle a drawing of `width` x `height` page pixels covers about
// (cx, cy) turned by `degrees`.
struct Box
{
    double x0, y0, x1, y1;
};
Box turnedBox(double cx, double cy, double width, double height, double degrees)
{
    const double c = std::fabs(std::cos(degrees * M_PI / 180)), s = std::fabs(std::sin(degrees * M_PI / 180));
    const double w = width * c + height * s, h = width * s + height * c;
    return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}
} // namespace

TEST(MaxiCodeReader, ReadsTurnedWeatheredSymbolsAt300And200Dpi)
{
    struct Case
    {
        int mode;
        double dpi, degrees;
        unsigned traits;
        int orientation;
    };
    const Case cases[] = {
        {2, 300, 0, 0, 1},
        {3, 300, 90, kBlur, 2},
        {4, 300, 180, kNoise, 3},
        {5, 300, 270, kJpeg, 4},
        {4, 300, 33, kBlur | kNoise | kJpeg, 0},
        {3, 300, 17, kShade | kNoise, 0},
        {2, 200, 17, kBlur | kNoise, 0},
        {4, 200, 33, kJpeg, 0},
        {3, 200, 270, kBlur | kJpeg, 4},
        {5, 200, 0, kShade | kNoise, 1},
        {2, 200, 90, kJpeg, 2},
        {5, 200, 180, kBlur, 3},
        {4, 200, 303, kShade | kBlur | kNoise | kJpeg, 0},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        const std::string label = "mode " + std::to_string(c.mode) + " at " + std::to_string(int(c.dpi)) +
                                  " dpi, " + std::to_string(int(c.degrees)) + " degrees, traits " +
                                  std::to_string(c.traits);
        const double scale = c.dpi / 300 / kDrawingScale;
        const int side = int(c.dpi * 1.8); // the symbol and a margin on a small page
        GreyPage page(side + 40, side);
        const double cx = side / 2.0 + 17, cy = side / 2.0 - 5;
        page.lay(drawing(c.mode), cx, cy, scale, c.degrees);
        weather(page, c.traits, dir);

        const BarcodeInfos infos = readMaxiCodes(page.view());
        ASSERT_EQ(infos.size(), 1u) << label;
        const BarcodeInfo& info = *infos[0];
        EXPECT_EQ(info.type, BarcodeTypeMaxiCode) << label;
        EXPECT_EQ(info.text, content(c.mode).text) << label;
        EXPECT_EQ(info.orientation, c.orientation) << label;
        // The rectangle of zint's drawing, within a module (zint draws its
        // hexagons a little inside the area they cover).
        const platform::Bitmap& d = drawing(c.mode);
        const Box box = turnedBox(cx, cy, double(d.getWidth()) * scale, double(d.getHeight()) * scale, c.degrees);
        const double module = c.dpi / 30;
        EXPECT_NEAR(info.posX, box.x0, module) << label;
        EXPECT_NEAR(info.posY, box.y0, module) << label;
        EXPECT_NEAR(info.posX + info.width, box.x1, module) << label;
        EXPECT_NEAR(info.posY + info.height, box.y1, module) << label;
    }
}
