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
    static const Content mode2{kCarrierSymbol, kCarrierText};
    static const Content mode3{{3, "B1050056999", "Parcel 42, Brussels", ""},
                               "B1050\x1D"
                               "056\x1D"
                               "999\x1DParcel 42, Brussels"};
    static const Content mode4{{4, "", "Grüße aus Köln: 0123456789 {a|b} MaxiCode 4", ""},
                               "Grüße aus Köln: 0123456789 {a|b} MaxiCode 4"};
    static const Content mode5{{5, "", "ENHANCED ECC MODE 5 0123456789", ""}, "ENHANCED ECC MODE 5 0123456789"};
    switch (mode)
    {
    case 2:
        return mode2;
    case 3:
        return mode3;
    case 4:
        return mode4;
    default:
        return mode5;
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
        const std::string label = "mode " + std::to_string(c.mode) + " at " + std::to_string(int(c.dpi)) + " dpi, " +
                                  std::to_string(int(c.degrees)) + " degrees, traits " + std::to_string(c.traits);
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

TEST(MaxiCodeReader, CorrectsAFewDamagedModulesAndRefusesASymbolBeyondRepair)
{
    using namespace wsximaging::barcode::maxicode;
    TempDir dir;
    const ModuleGrid clean = zintGrid(content(4).symbol, dir);
    // The modules of each codeword.
    std::vector<std::vector<std::pair<int, int>>> places(kCodewords);
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            if (moduleBit(row, column) >= 0)
                places[std::size_t(moduleBit(row, column) / 6)].emplace_back(row, column);
    auto flipped = [&](const std::vector<int>& codewords, std::size_t modulesEach) {
        ModuleGrid grid = clean;
        for (int k : codewords)
            for (std::size_t i = 0; i < modulesEach; ++i)
            {
                const auto [row, column] = places[std::size_t(k)][i];
                grid.setDark(row, column, !grid.dark(row, column));
            }
        return grid;
    };
    auto read = [](const ModuleGrid& grid) {
        GreyPage page(420, 420);
        page.draw(grid, 211, 208, 10, 21);
        page.blur();
        return readMaxiCodes(page.view());
    };
    // As drawn here, the symbol reads.
    const BarcodeInfos plain = read(clean);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0]->text, content(4).text);
    // Two modules in each of four primary and eight secondary codewords.
    const BarcodeInfos repaired = read(flipped({1, 4, 7, 18, 20, 33, 50, 71, 90, 101, 126, 143}, 2));
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0]->text, content(4).text);
    // Six primary codewords wholly inverted: beyond the five the primary
    // message's ten check codewords repair.
    EXPECT_TRUE(read(flipped({0, 2, 5, 9, 13, 17}, 6)).empty());
    // Eleven codewords of the secondary message's odd half.
    EXPECT_TRUE(read(flipped({21, 31, 41, 51, 61, 71, 81, 91, 101, 111, 121}, 6)).empty());
}

TEST(MaxiCodeReader, PagesWithoutASymbolGiveNothing)
{
    using F = ZXing::BarcodeFormat;
    std::vector<std::pair<std::string, GreyPage>> pages;
    pages.emplace_back("blank", GreyPage(600, 600));
    {
        testimages::BarcodePage text(900, 700);
        text.text(40, 40, 820, 12);
        GreyPage page(platform::viewOf(*text.bitmap()));
        page.noise(8);
        pages.emplace_back("text", page);
    }
    {
        testimages::BarcodePage codes(900, 700);
        codes.place(F::Code128, "WSX-128-0042", 15, 60, 60, 3, 150);
        codes.place(F::EAN13, "9780201379624", 2, 500, 60, 3, 150);
        // Aztec's finder is concentric squares, QR's nested ones.
        codes.place(F::Aztec, "AZTEC-RINGS-7", 37, 80, 330, 8);
        codes.place(F::QRCode, "https://example.test/q?id=7", 40, 480, 330, 8);
        pages.emplace_back("linear and matrix symbols", GreyPage(platform::viewOf(*codes.bitmap())));
    }
    {
        // A bullseye without modules: found, but nothing decodes.
        GreyPage page(400, 400);
        page.draw(wsximaging::barcode::maxicode::ModuleGrid(), 200, 200, 10, 0);
        pages.emplace_back("lone bullseye", page);
    }
    {
        // Concentric circles of other proportions (a target).
        GreyPage page(400, 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x)
                if (int(std::hypot(x - 200, y - 200)) / 9 % 2 == 1 && std::hypot(x - 200, y - 200) < 120)
                    page.at(x, y) = 0;
        pages.emplace_back("target", page);
    }
    for (const auto& [name, page] : pages)
    {
        EXPECT_TRUE(readMaxiCodes(page.view()).empty()) << name;
    }
}

TEST(MaxiCodeReader, ReadsEverySymbolOfAnA4Page)
{
    // Text, a linear and two matrix symbols, and two MaxiCode symbols at
    // 300 dpi, one turned by 17 degrees, one by -33, the page blurred, noisy
    // and with a streak down it; the same page without the MaxiCode symbols
    // gives nothing.
    using F = ZXing::BarcodeFormat;
    testimages::BarcodePage base(2480, 3508);
    base.place(F::Code128, "WSX-0001-HEADER", 15, 200, 180, 4, 160);
    base.text(200, 600, 2000, 10);
    base.place(F::QRCode, "https://example.test/page?id=42", 40, 250, 1300, 10);
    base.place(F::Aztec, "AZTEC-PAGE-3", 37, 1650, 2950, 10);
    base.text(200, 3250, 2000, 4);
    GreyPage empty(platform::viewOf(*base.bitmap()));
    GreyPage page = empty;
    page.lay(drawing(2), 1700, 1500, 1 / kDrawingScale, 17);
    page.lay(drawing(5), 700, 2600, 1 / kDrawingScale, -33);
    for (GreyPage* p : {&page, &empty})
    {
        p->streak(1690, 2, 120);
        p->blur();
        p->noise(6);
    }
    const BarcodeInfos infos = readMaxiCodes(page.view());
    ASSERT_EQ(infos.size(), 2u);
    // Top to bottom.
    EXPECT_EQ(infos[0]->text, content(2).text);
    EXPECT_NEAR(infos[0]->posX + infos[0]->width / 2.0, 1700, 15);
    EXPECT_NEAR(infos[0]->posY + infos[0]->height / 2.0, 1500, 15);
    EXPECT_EQ(infos[1]->text, content(5).text);
    EXPECT_NEAR(infos[1]->posX + infos[1]->width / 2.0, 700, 15);
    EXPECT_NEAR(infos[1]->posY + infos[1]->height / 2.0, 2600, 15);
    for (const auto& info : infos)
    {
        EXPECT_EQ(info->orientation, 0);
    }
    EXPECT_TRUE(readMaxiCodes(empty.view()).empty());
}

TEST(MaxiCodeReader, OnlyGrayViewsAreRead)
{
    const std::vector<std::uint8_t> rgb(30 * 20 * 3, 255);
    EXPECT_THROW(readMaxiCodes(platform::ImageView(rgb.data(), 30, 20, platform::RowLayout::RGB24)),
                 std::invalid_argument);
    // The smallest page, and one pixel wide.
    const std::uint8_t pixel = 0;
    EXPECT_TRUE(readMaxiCodes(platform::ImageView(&pixel, 1, 1, platform::RowLayout::Gray8)).empty());
    const std::vector<std::uint8_t> column(500, 0);
    EXPECT_TRUE(readMaxiCodes(platform::ImageView(column.data(), 1, 500, platform::RowLayout::Gray8)).empty());
}
