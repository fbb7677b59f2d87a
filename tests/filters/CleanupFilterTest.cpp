// The deskew and automatic crop filters on pages drawn here: settings and
// their errors, white pages staying white, bitonal and grey pages, and pages
// from 1 x 1 up to 32767 rows (run under the sanitizers).
#include "InternalCommon/WsxException.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/Filters/FilterCatalog.h"
#include "WsxImaging/VexKelvara/KelvaraDeskewImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "tests/filters/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace wsximaging;
using Settings = std::map<std::string, std::string>;

namespace
{
std::string settingsOutcome(const std::function<void()>& build)
{
    try
    {
        build();
        return "ok";
    }
    catch (const WsxException& e)
    {
        return std::to_string(e.getErrorCode()) + " " + e.getDetails();
    }
}

/// Lines of glyph-like blocks on white, turned clockwise by `degrees`
/// (nearest neighbour, drawn here), as grey values.
std::function<std::uint8_t(int, int)> textLines(int width, int height, double degrees)
{
    const double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return [=](int x, int y) -> std::uint8_t {
        const double dx = x - width / 2.0, dy = y - height / 2.0;
        const int sx = int(std::lround(dx * c + dy * s + width / 2.0));
        const int sy = int(std::lround(-dx * s + dy * c + height / 2.0));
        if (sx < width / 8 || sx >= width - width / 8 || sy < height / 8 || sy >= height - height / 8)
            return 255;
        const int line = sy % 30, glyph = sx % 13;
        const bool ink = line >= 4 && line < 18 && glyph < 9 && (glyph < 2 || glyph >= 7 || line < 6 || line >= 16);
        return ink ? 0 : 255;
    };
}

int measuredTenths(const std::shared_ptr<WsxImage>& page)
{
    KelvaraDeskewImageFilter measure;
    measure.mode = 3;
    kelvara::Results results;
    measure.run(KelvaraImageConverter::ConvertFromWsxImage(page), results);
    return int(std::lround(std::atof(results.at("SkewAngle").c_str()) * 10));
}

bool allWhite(const std::shared_ptr<WsxImage>& page)
{
    for (std::uint8_t v : KelvaraImageConverter::ConvertToGreyImageData(KelvaraImageConverter::ConvertFromWsxImage(page)))
        if (v != 255)
            return false;
    return true;
}
} // namespace

TEST(DeskewFilter, SettingsAndTheirErrors)
{
    struct Case
    {
        Settings settings;
        std::string expected;
    } cases[] = {
        {{{"FillColor", "255,255,255"}}, "ok"},
        {{{"fillcolor", "1,2,999"}}, "ok"}, // the parts have no range
        {{{"FillColor", "0,0"}}, "-31 FillColor"},
        {{{"FillColor", "0,0,0,0"}}, "-31 FillColor"},
        {{{"FillColor", "a,b,c"}}, "-37 FillColor"},
        {{{"FillColor", "0,,0"}}, "-37 FillColor"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settingsOutcome([&] { DeskewImageFilter("deskew", c.settings); }), c.expected)
            << c.settings.begin()->second;
    DeskewImageFilter white("deskew", {{"FillColor", "255,255,255"}});
    EXPECT_EQ(white.getFillColor(), (Color{255, 255, 255}));
    EXPECT_FALSE(white.emptySettings());
    EXPECT_EQ(white.getDefaultSettings(), (Settings{{"FillColor", "0,0,0"}}));
    // The catalog builds it with its name alone: a request's settings, even bad ones, are not read.
    const auto filter = builtFilterFactories().at("deskew")({{"FillColor", "bad"}});
    EXPECT_EQ(dynamic_cast<DeskewImageFilter&>(*filter).getFillColor(), (Color{0, 0, 0}));
    EXPECT_EQ(filter->m_Name, "deskew");
}

TEST(DeskewFilter, StraightensBitonalAndGreyPagesTheSameWay)
{
    for (double degrees : {3.0, -6.0})
    {
        SCOPED_TRACE(degrees);
        const auto bitonal = testimages::image(testimages::gray(500, 400, textLines(500, 400, degrees)), 300, 300, true);
        const auto grey = testimages::image(testimages::gray(500, 400, textLines(500, 400, degrees)));
        ASSERT_NEAR(measuredTenths(grey), degrees * 10, 3);
        WsxImageFilter::Results results;
        DeskewImageFilter filter("deskew");
        const auto straightBitonal = filter.run(bitonal, results);
        const auto straightGrey = filter.run(grey, results);
        EXPECT_TRUE(results.empty());
        ASSERT_NE(straightBitonal, bitonal);
        ASSERT_NE(straightGrey, grey);
        EXPECT_TRUE(straightBitonal->getImageInfo()->colorFormat->isBitonal());
        EXPECT_FALSE(straightGrey->getImageInfo()->colorFormat->isBitonal());
        EXPECT_EQ(straightGrey->getImageInfo()->colorFormat->bitsPerComponent, 8);
        EXPECT_LE(std::abs(measuredTenths(straightBitonal)), 2);
        EXPECT_LE(std::abs(measuredTenths(straightGrey)), 2);
    }
}

TEST(DeskewFilter, LeavesStraightWhiteAndExtremePagesAsTheyAre)
{
    const auto straight = testimages::image(testimages::gray(400, 300, textLines(400, 300, 0)), 300, 300, true);
    WsxImageFilter::Results results;
    EXPECT_EQ(DeskewImageFilter("deskew").run(straight, results), straight);
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 32767}, {32767, 1}, {3, 5}, {640, 480}})
    {
        const auto white = testimages::image(testimages::gray(w, h, [](int, int) { return 255; }), 300, 300, true);
        EXPECT_EQ(DeskewImageFilter("deskew").run(white, results), white) << w << "x" << h;
        const auto dots = testimages::image(testimages::gray(w, h, [](int x, int y) { return (x + y) % 3 ? 255 : 0; }));
        const auto out = DeskewImageFilter("deskew").run(dots, results);
        ASSERT_TRUE(out) << w << "x" << h;
    }
    // A white page that straightening would change still comes back white.
    EXPECT_TRUE(allWhite(DeskewImageFilter("deskew").run(
        testimages::image(testimages::gray(64, 64, [](int, int) { return 255; })), results)));
}
