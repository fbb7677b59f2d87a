// The symbologies of the library's own readers through the "barcodes"
// filter, on pages drawn by an independent hand at 300 and 200 dpi (and one
// at 600): zint's
// standard 2 of 5, MSI, Pharmacode, POSTNET, Royal Mail, Australia Post and
// Intelligent Mail symbols and two patches drawn from Patch Code's published
// bars, at their printed sizes among lines of text, printed with gain,
// turned by quarter turns and a few degrees, blurred, noisy and stored as
// JPEG of quality 40. Every symbol is read once with its text, type, place
// and orientation, nothing else is read, and symbols with a wrong check
// part are refused beside their right twins. A mail piece and a patch
// sheet look as they do on a feeder: a tinted envelope with the address
// block close over its barcode, a sheet on the scanner's dark background.
// POSTNET at 150 dpi is read where noise splits its bars into regions that
// each hold part of the symbol (crops of pages drawn the same way). Drawn
// here from their modules: 2 of 5 and MSI 4300 pixels long at 600 dpi, and
// Pharmacode of every kind of value by its published rule; long MSI with
// modules of two pixels, bitonal; a real patch sheet at every turn.
#include "Platform/Imaging/Graphics/Resampling.h"
#include "tests/WsxImaging/BarcodeEngines/ZintDump.h"
#include "tests/support/BarcodePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// The ten types of the own engine (MaxiCode is read by its own reader).
const std::string kOwnTypes = "7,8,16,30,33,36,39,41,42,43";
// Printed with an eighth of a module of gain on every bar edge, scanned
// with a little blur and noise, stored as JPEG of quality 40.
const std::string kScanned = "gain=2,blur=0.8,noise=12,jpeg=40";
// Printed with the same gain, scanned blurred and noisy in a scanner's
// bitonal mode.
const std::string kPrintedAndScanned = "gain=2,blur=1.0,noise=16,threshold=128";
// Boxes are measured from the bars' edges on a blurred page.
constexpr int kTolerance = 6;

// A grey page of paper on which linear symbols are drawn from their modules
// ('1' dark): each pixel is darkened by the share of it the bars cover.
class DrawnPage
{
public:
    DrawnPage(int width, int height) : m_Width(width), m_Height(height), m_Pixels(std::size_t(width) * height, 240) {}

    /// Draws `modules` from column `left` on, `module` pixels a module, over
    /// rows [top, top + height); returns their box as placed (upright).
    barcodepages::Symbol draw(const std::string& modules, double left, int top, double module, int height, int type,
                              const std::string& text)
    {
        const double right = left + module * double(modules.size());
        for (int x = std::max(0, int(left)); x < std::min(m_Width, int(std::ceil(right))); ++x)
        {
            double dark = 0;
            for (std::size_t m = std::size_t(std::max(0.0, (x - left) / module)); m < modules.size(); ++m)
            {
                const double from = left + module * double(m);
                if (from >= x + 1)
                    break;
                if (modules[m] == '1')
                    dark += std::max(0.0, std::min(x + 1.0, from + module) - std::max(double(x), from));
            }
            for (int y = top; y < top + height; ++y)
                m_Pixels[std::size_t(y) * std::size_t(m_Width) + std::size_t(x)] -=
                    std::uint8_t(std::lround(220 * dark));
        }
        barcodepages::Symbol placed{type, 1, 0, top, 0, top + height, text};
        placed.left = int(std::lround(left + module * double(modules.find('1'))));
        placed.right = int(std::lround(left + module * double(modules.find_last_of('1') + 1)));
        return placed;
    }

    barcodepages::Page page(int dpi, std::vector<barcodepages::Symbol> placed) const
    {
        return {platform::Bitmap::createCopy(std::size_t(m_Width), std::size_t(m_Height), platform::PixelFormat::Gray8,
                                             m_Pixels.data(), std::size_t(m_Width)),
                dpi, std::move(placed)};
    }

private:
    int m_Width, m_Height;
    std::vector<std::uint8_t> m_Pixels;
};

// Pharmacode by its published rule: from the right end, a narrow bar (one
// unit) for an odd value, which then becomes (value - 1) / 2, a wide bar
// (three units) for an even one, (value - 2) / 2; spaces of two units.
std::string pharmacodeModules(long value)
{
    std::string modules;
    while (value > 0)
    {
        const bool wide = value % 2 == 0;
        modules = (wide ? "111" : "1") + std::string(modules.empty() ? "" : "00") + modules;
        value = (value - (wide ? 2 : 1)) / 2;
    }
    return modules;
}
} // namespace

TEST(OwnBarcodeReaders, EverySymbolOnTurnedScannedPages)
{
    const struct
    {
        int dpi, turn;
    } cases[] = {
        {300, 0},
        {300, 90},
        {300, 180},
        {300, 270},
        {300, 3},
        {200, 0},
        {200, 90},
        {200, 180},
        {200, 270},
        {200, -4},
        // Quiet zones and the insides of wide bars grow with the resolution.
        {600, 90},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, turned " + std::to_string(c.turn));
        const barcodepages::Page page = barcodepages::draw("own", c.dpi, c.turn, kScanned, dir);
        ASSERT_EQ(page.placed.size(), 9u);
        EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, kOwnTypes), kTolerance), "");
    }
}

TEST(OwnBarcodeReaders, WrongCheckPartsAreRefusedBesideTheirRightTwins)
{
    // MSI's mod 10 check digit, POSTNET's check digit, the Royal Mail check
    // character, Australia Post's Reed-Solomon part (three symbols wrong,
    // one more than it mends) and the Intelligent Mail frame check sequence.
    TempDir dir;
    for (const auto& [dpi, turn] : {std::pair<int, int>{300, -4}, {200, 180}})
    {
        SCOPED_TRACE(std::to_string(dpi) + " dpi, turned " + std::to_string(turn));
        const barcodepages::Page page = barcodepages::draw("checks", dpi, turn, kScanned, dir);
        ASSERT_EQ(page.placed.size(), 10u);
        EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, kOwnTypes), kTolerance), "");
    }
}

TEST(OwnBarcodeReaders, MailPiecesAndPatchSheetsAsAFeederScansThem)
{
    // The envelope: cream paper, sender lines and a dark stamp, a POSTNET
    // over the address block and an Intelligent Mail barcode 0.05 inch
    // under it. The patch sheet: Patch T 0.3 inch from its top edge and,
    // turned a quarter, from its left edge, a large printed label, 0.2 inch
    // of dark background around the sheet. Sheets go in either way round.
    const struct
    {
        const char* set;
        int dpi, turn;
    } cases[] = {
        {"mail", 200, 2},
        {"mail", 300, 180},
        {"patchsheet", 200, -2},
        {"patchsheet", 200, 90},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.set) + " " + std::to_string(c.dpi) + " dpi, turned " + std::to_string(c.turn));
        const barcodepages::Page page = barcodepages::draw(c.set, c.dpi, c.turn, kScanned, dir);
        ASSERT_EQ(page.placed.size(), 2u);
        EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, kOwnTypes), kTolerance), "");
    }
}

TEST(OwnBarcodeReaders, EachTypeAskedAloneReadsOnlyItsSymbols)
{
    TempDir dir;
    const barcodepages::Page page = barcodepages::draw("own", 200, 0, kScanned, dir);
    // Standard 2 of 5 has two numbers: asked either way it reads as 7, the
    // smaller.
    const struct
    {
        std::string symbologies;
        std::vector<int> types;
    } cases[] = {
        {"7", {7}},   {"33", {7}},  {"30", {30}}, {"36", {36}},  {"8", {8, 8}}, {"16", {16}},
        {"41", {41}}, {"42", {42}}, {"43", {43}}, {"15,99", {}}, {"39", {}},
    };
    for (const auto& c : cases)
    {
        std::vector<int> types;
        for (const barcodepages::Symbol& s : barcodepages::read(page, c.symbologies))
            types.push_back(s.type);
        EXPECT_EQ(types, c.types) << c.symbologies;
    }
}

TEST(OwnBarcodeReaders, PostnetAt150DpiWhoseRegionNoiseSplits)
{
    // Crops (tile-aligned, so the page's tiles fall as they did) of pages of
    // tests/tools/barcodepages.py at 150 dpi with gain 2: one thresholded
    // after blur 1.0 and noise 16, one stored as JPEG 40 after blur 0.8 and
    // noise 12. The bars of the 11-digit symbol were found as two regions,
    // and neither frame held the whole symbol.
    const struct
    {
        std::string file;
        barcodepages::Symbol placed;
    } cases[] = {
        {"postnet-150dpi-bitonal.png", {16, 1, 60, 28, 479, 46, "94301104681"}},
        {"postnet-150dpi-jpeg.png", {16, 1, 60, 44, 479, 62, "07780798764"}},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const barcodepages::Page page =
            barcodepages::draw(WSX_SOURCE_DIR "/tests/WsxImaging/BarcodeEngines/pages/" + c.file, 150, 0, "none", dir);
        EXPECT_EQ(barcodepages::differences({c.placed}, barcodepages::read(page, kOwnTypes), kTolerance), "");
    }
}

TEST(OwnBarcodeReaders, LongSymbolsOfA600DpiScan)
{
    // 4300 pixels long and an inch high: its frame, with the quiet zones
    // taken beside it, passes 2048 x 2048 pixels.
    const struct
    {
        int type;
        std::string zint, text;
    } cases[] = {
        {7, "C25IND -d 123456789012345678901234567890", "123456789012345678901234567890"},
        {30, "MSI_PLESSEY --vers=1 -d 12345678901234567890123456789012", "123456789012345678901234567890124"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string modules = zintdump::modules(c.zint);
        DrawnPage drawn(4900, 800);
        const barcodepages::Symbol placed =
            drawn.draw(modules, 300, 100, 4300.0 / double(modules.size()), 600, c.type, c.text);
        const barcodepages::Page page = drawn.page(600, {placed});
        EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, "7,30"), kTolerance), "");
    }
}

TEST(OwnBarcodeReaders, PharmacodeOfEveryValuePrintedByItsRule)
{
    // Bars all narrow or all wide at both ends of the range (3 to 131070)
    // and mixed ones, printed as a generator prints them: units of 0.5 mm,
    // bars 8 mm long, quiet zones of 6 mm; at 300 and 200 dpi.
    // 101133 once read as MSI "09415" too.
    const long values[] = {3, 6, 7, 15, 31, 255, 4095, 32767, 65534, 65535, 131070, 1234, 91, 131069, 101133};
    for (const int dpi : {300, 200})
    {
        SCOPED_TRACE(dpi);
        const double unit = 0.5 / 25.4 * dpi, quiet = 12 * unit;
        const int barLength = int(std::lround(8 / 25.4 * dpi)), pitch = barLength + int(quiet);
        DrawnPage drawn(int(2 * (78 * unit + 2 * quiet)), int(8 * pitch + quiet));
        std::vector<barcodepages::Symbol> placed;
        for (std::size_t k = 0; k < std::size(values); ++k)
            placed.push_back(drawn.draw(pharmacodeModules(values[k]), quiet + double(k % 2) * (78 * unit + 2 * quiet),
                                        int(quiet) + int(k / 2) * pitch, unit, barLength, 36,
                                        std::to_string(values[k])));
        const barcodepages::Page page = drawn.page(dpi, placed);
        EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, "-1"), kTolerance), "");
    }
}

TEST(OwnBarcodeReaders, ShortPharmacodeWhoseBarsStartAtItsFramesFirstProbe)
{
    // Bars of ten units of 3 pixels (0.5 mm at 150 dpi), as short as a
    // Pharmacode's may be, starting where the quick look's probes show
    // them along six units only when the frame's first probe counts too.
    for (const int top : {157, 160, 162, 174})
        for (const long value : {255L, 1234L})
        {
            SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(top));
            DrawnPage drawn(600, 400);
            const barcodepages::Symbol placed =
                drawn.draw(pharmacodeModules(value), 64, top, 3, 30, 36, std::to_string(value));
            const barcodepages::Page page = drawn.page(150, {placed});
            EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, "36"), kTolerance), "");
        }
}

TEST(OwnBarcodeReaders, LongMsiWithModulesOfTwoPixels)
{
    // 65 and 66 digits as wide as an A4 page allows: modules of 1.85 to 1.91
    // pixels at 200 dpi, printed and scanned in a bitonal mode, where gain
    // and blur close narrow spaces.
    TempDir dir;
    const barcodepages::Page page = barcodepages::draw("msilong", 200, 0, kPrintedAndScanned, dir);
    ASSERT_EQ(page.placed.size(), 3u);
    EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, kOwnTypes), kTolerance), "");
    // Turned a quarter clockwise (exactly, so the damage stays as it was).
    barcodepages::Page turned{platform::quarterTurn(platform::viewOf(*page.bitmap), 1), page.dpi, {}};
    const int height = int(page.bitmap->getHeight());
    for (const barcodepages::Symbol& s : page.placed)
        turned.placed.push_back({s.type, 2, height - s.bottom, s.left, height - s.top, s.right, s.text});
    EXPECT_EQ(barcodepages::differences(turned.placed, barcodepages::read(turned, kOwnTypes), kTolerance), "");
}

TEST(OwnBarcodeReaders, RealPatchSheetAtEveryTurn)
{
    // A printed separator sheet (tests/realpages/patcht.jpg, 300 dpi) with
    // Patch T along its four edges, each printed from the edge inwards, a
    // 1-pixel dimension line 43 pixels beside the left one, its title
    // 41 pixels under the top one. Read in the direction of a frame's rows
    // (left to right, top to bottom), the patches along the left and top
    // edges are Patch T, those along the right and bottom ones Patch 3.
    TempDir dir;
    for (int turn : {0, 90, 180, 270})
    {
        SCOPED_TRACE(turn);
        const barcodepages::Page page =
            barcodepages::draw(WSX_SOURCE_DIR "/tests/realpages/patcht.jpg", 300, turn, "none", dir);
        const int width = int(page.bitmap->getWidth()), height = int(page.bitmap->getHeight());
        int patchT = 0;
        std::vector<std::string> sides;
        for (const barcodepages::Symbol& s : barcodepages::read(page, kOwnTypes))
        {
            ASSERT_EQ(s.type, 8) << barcodepages::describe(s);
            const bool upright = s.bottom - s.top > s.right - s.left;
            const bool nearStart = upright ? s.left + s.right < width : s.top + s.bottom < height;
            sides.push_back(std::string(upright ? "upright" : "lying") + (nearStart ? " first" : " last"));
            EXPECT_EQ(s.text, nearStart ? "Patch T" : "Patch 3") << barcodepages::describe(s);
            patchT += s.text == "Patch T";
        }
        std::sort(sides.begin(), sides.end());
        EXPECT_EQ(std::unique(sides.begin(), sides.end()), sides.end()) << "a patch read twice";
        EXPECT_GE(sides.size(), 3u);
        EXPECT_GE(patchT, 1);
    }
}
