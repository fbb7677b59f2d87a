// What the "barcodes" filter must not read, asked for every symbology (the
// filter's default): pages without any barcode (text at 150 to 600 dpi,
// ruled tables with groups of close rules, music staffs, halftones, dark
// marks, hatched shapes; each turned by quarter turns) and real scans read nothing; a
// symbol is read once, as its own type, where another reader could take
// its bars for a symbol of its own (POSTNET and MSI not as Pharmacode, a
// turned Royal Mail code not as UPC-A, one EAN-13 not also as a second,
// wrong text).
//
// Contents: NothingReadOnPagesWithoutBarcodes, NothingReadOnRealScans,
// EachSymbolReadOnceAsItsOwnType.
#include "Platform/Imaging/Graphics/Resampling.h"
#include "tests/support/BarcodePages.h"

#include <gtest/gtest.h>

namespace
{
// Every symbology: what the filter reads unless told otherwise.
const std::string kEveryType = "-1";
// Printed with an eighth of a module of gain on every bar edge, scanned
// with a little blur and noise, stored as JPEG of quality 40.
const std::string kScanned = "gain=2,blur=0.8,noise=12,jpeg=40";
// Printed with the same gain, scanned blurred and noisy in a scanner's
// bitonal mode.
const std::string kPrintedAndScanned = "gain=2,blur=1.0,noise=16,threshold=128";

std::string listed(const std::vector<barcodepages::Symbol>& found)
{
    std::string text;
    for (const barcodepages::Symbol& s : found)
        text += barcodepages::describe(s) + "\n";
    return text;
}
} // namespace

TEST(FalseReads, NothingReadOnPagesWithoutBarcodes)
{
    const struct
    {
        const char* set;
        int dpi;
        std::vector<int> turns;
        const char* damage;
    } cases[] = {
        // 10 pt prose and a bold heading whose stems stand like bars.
        {"text", 150, {0, 90}, "none"},
        {"text", 200, {180, 270}, "blur=0.8,noise=12,jpeg=40"},
        {"text", 300, {0, 90, 180, 270}, "none"},
        {"text", 400, {0}, "blur=0.8,noise=12,jpeg=40"},
        {"text", 600, {90}, "none"},
        // Groups of three rules 2, 4 and 2 px wide, 6 and 3 px apart, 400 px long.
        {"table", 300, {0, 90, 180, 270}, "none"},
        {"table", 300, {90}, "blur=0.8,noise=12,jpeg=40"},
        {"music", 300, {0, 90, 180, 270}, "none"},
        {"music", 200, {90}, "blur=0.8,noise=12,jpeg=40"},
        // Staff lines of a pixel at a pitch of 7 and 10 pixels: five narrow
        // bars of a Pharmacode, whose measured ends wander as they lean.
        {"music", 100, {0}, "none"},
        {"music", 150, {90}, "none"},
        // Thin slanted lines filling boxes and ovals: once MSI "00000000".
        {"hatching", 300, {0, 90, 180, 270}, "none"},
        {"hatching", 400, {0, 90}, "blur=0.8,noise=12,jpeg=40"},
        {"halftone", 300, {0, 90, 180, 270}, "none"},
        {"marks", 300, {0, 90, 180, 270}, "none"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        // Drawn once, turned here: quarter turns are exact.
        const barcodepages::Page upright = barcodepages::draw(c.set, c.dpi, 0, c.damage, dir);
        ASSERT_TRUE(upright.placed.empty());
        for (int turn : c.turns)
        {
            SCOPED_TRACE(std::string(c.set) + " at " + std::to_string(c.dpi) + " dpi, turned " + std::to_string(turn) +
                         ", " + c.damage);
            barcodepages::Page page = upright;
            page.bitmap = platform::quarterTurn(platform::viewOf(*upright.bitmap), turn / 90);
            EXPECT_EQ(listed(barcodepages::read(page, kEveryType)), "");
        }
    }
}

TEST(FalseReads, NothingReadOnRealScans)
{
    // Real pages (sources and licences in tests/realpages/SOURCES.txt), each in
    // the turns that once gave Pharmacode reads: a typewritten letter with
    // dotted lines, a photographed book page, a book page with rules of a
    // thin, a thick and a thin line at 75 dpi, a magazine page with a
    // photograph, a journal page scanned turned, an old book page; the
    // letter's rows of typed equals signs at an unknown resolution (each
    // sign two narrow bars of a Pharmacode); a photographed cookbook turned
    // a quarter counter-clockwise, where the word "adding" stands upside
    // down (once MSI "00").
    const struct
    {
        const char* file;
        int dpi;
        std::vector<int> turns;
    } cases[] = {
        {"deskew-1-top.png", 300, {0, 90}},
        {"input.jpg", 300, {90}},
        {"cavalerie.29.jpg", 75, {0, 180, 270}},
        {"t8087.png", 300, {0}},
        {"deskew-3.png", 150, {90}},
        {"amoris.2.150.jpg", 150, {90}},
        {"deskew-1-top.png", 0, {0, 270}},
        {"boston_cooking_a.jpg", 72, {90, 270}},
    };
    TempDir dir;
    for (const auto& c : cases)
        for (int turn : c.turns)
        {
            SCOPED_TRACE(std::string(c.file) + " turned " + std::to_string(turn));
            const std::string path = WSX_SOURCE_DIR "/tests/realpages/" + std::string(c.file);
            const barcodepages::Page page = barcodepages::draw(path, c.dpi, turn, "none", dir);
            EXPECT_EQ(listed(barcodepages::read(page, kEveryType)), "");
        }
}

TEST(FalseReads, EachSymbolReadOnceAsItsOwnType)
{
    const struct
    {
        const char* set;
        int dpi, turn;
        const char* damage;
    } cases[] = {
        // Once read as Pharmacode "6", the POSTNET lost.
        {"postnet", 300, 0, kScanned.c_str()},
        {"postnet", 300, 90, kScanned.c_str()},
        {"postnet", 300, 180, kPrintedAndScanned.c_str()},
        // Once read as Pharmacode "49151".
        {"msi", 300, 0, kScanned.c_str()},
        {"msi", 200, 270, kPrintedAndScanned.c_str()},
        // Once read as UPC-A "111222111112" besides.
        {"royalmail", 300, 90, kScanned.c_str()},
        {"royalmail", 300, 180, kScanned.c_str()},
        {"royalmail", 300, 180, "none"},
        // Once read a second time as "0086301333931" (UPC-A "086301333931"),
        // and with Pharmacode "6" in its guard bars beside it.
        {"ean13", 300, 0, "none"},
        {"ean13", 300, 180, kScanned.c_str()},
        {"ean13", 400, 0, kScanned.c_str()},
        {"ean13", 200, 270, kPrintedAndScanned.c_str()},
        {"ean13", 600, 90, kPrintedAndScanned.c_str()},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.set) + " at " + std::to_string(c.dpi) + " dpi, turned " + std::to_string(c.turn) +
                     ", " + c.damage);
        const barcodepages::Page page = barcodepages::draw(c.set, c.dpi, c.turn, c.damage, dir);
        ASSERT_EQ(page.placed.size(), 1u);
        // The placed box holds printed digits that the read box leaves out.
        EXPECT_EQ(
            barcodepages::differences(page.placed, barcodepages::read(page, kEveryType), 8, barcodepages::Fit::Within),
            "");
    }
}
