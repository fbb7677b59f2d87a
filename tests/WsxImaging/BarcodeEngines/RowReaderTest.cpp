// The row readers on scan lines drawn from zint's module patterns (and
// Patch Code's published bars): narrow modules of a few pixels, print gain,
// blur and both reading directions; symbols of one symbology never read as
// another, and a wrong MSI check digit is refused; a long row's cut finds a
// bar at every offset.
#include "WsxImaging/BarcodeEngines/BarRuns.h"
#include "WsxImaging/BarcodeEngines/MsiReader.h"
#include "WsxImaging/BarcodeEngines/PatchCodeReader.h"
#include "WsxImaging/BarcodeEngines/PharmacodeReader.h"
#include "WsxImaging/BarcodeEngines/TwoOfFiveReader.h"
#include "tests/WsxImaging/BarcodeEngines/ZintDump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace wsximaging::barcode;

namespace
{
struct Look
{
    double module; // pixels a module
    double gain;   // pixels each bar edge moves out
    double blur;   // Gaussian sigma in pixels (0: none)
};

// A scan line across `modules` ('1' dark) with 12 light modules either side:
// each pixel gets the dark share of its area, then the blur.
BarRuns line(const std::string& modules, const Look& look)
{
    const double quiet = 12 * look.module;
    const std::size_t length = std::size_t(std::ceil(2 * quiet + double(modules.size()) * look.module));
    std::vector<std::pair<double, double>> bars;
    for (std::size_t m = 0; m < modules.size(); ++m)
        if (modules[m] == '1')
        {
            const double start = quiet + double(m) * look.module, end = start + look.module;
            if (!bars.empty() && std::fabs(bars.back().second - start) < 1e-9)
                bars.back().second = end;
            else
                bars.push_back({start, end});
        }
    std::vector<float> profile(length, 230.0f);
    for (std::size_t i = 0; i < length; ++i)
        for (const auto& [start, end] : bars)
        {
            const double covered = std::min(double(i + 1), end + look.gain) - std::max(double(i), start - look.gain);
            if (covered > 0)
                profile[i] -= float(210.0 * std::min(1.0, covered));
        }
    for (float& v : profile)
        v = std::max(v, 20.0f); // bars grown into each other

    if (look.blur > 0)
    {
        const int reach = int(std::ceil(3 * look.blur));
        std::vector<float> blurred(length);
        for (std::size_t i = 0; i < length; ++i)
        {
            double sum = 0, weights = 0;
            for (int k = -reach; k <= reach; ++k)
            {
                const std::size_t at = std::size_t(std::clamp<long>(long(i) + k, 0, long(length) - 1));
                const double w = std::exp(-0.5 * k * k / (look.blur * look.blur));
                sum += w * profile[at], weights += w;
            }
            blurred[i] = float(sum / weights);
        }
        profile = blurred;
    }
    return BarRuns::fromProfile(profile.data(), profile.size(), 10.0f);
}

std::vector<std::string> texts(const std::vector<RowSymbol>& symbols)
{
    std::vector<std::string> all;
    for (const RowSymbol& s : symbols)
        all.push_back(s.text);
    return all;
}

using Strings = std::vector<std::string>;

// Patch Code in units of 0.04 inch: narrow bars and spaces 2, wide bars 5.
std::string patchModules(const char* pattern)
{
    std::string modules;
    for (const char* p = pattern; *p; ++p)
    {
        if (p != pattern)
            modules += "00";
        modules += *p == 'W' ? "11111" : "11";
    }
    return modules;
}

const Look kLooks[] = {
    {3.0, 0.0, 0.0},  // clean, 300 dpi at 10 mil
    {2.2, 0.4, 0.7},  // 200 dpi at 11 mil, print gain, blur
    {2.6, -0.3, 0.9}, // thin print, more blur
    {5.0, 0.8, 1.5},  // large modules, heavy gain
};
} // namespace

TEST(RowReaders, TwoOfFiveReadsBothWaysAndNeverAsOthers)
{
    for (const std::string digits : {"123", "0123456789", "7", "90210"})
        for (const Look& look : kLooks)
        {
            SCOPED_TRACE(digits + " at " + std::to_string(look.module));
            const std::string modules = zintdump::modules("C25IND -d " + digits);
            const BarRuns runs = line(modules, look);
            EXPECT_EQ(texts(readTwoOfFive(runs)), Strings{digits});
            EXPECT_EQ(texts(readTwoOfFive(runs.reversed())), Strings{});
            // Printed the other way round, it reads from the line's end.
            const std::string mirrored(modules.rbegin(), modules.rend());
            EXPECT_EQ(texts(readTwoOfFive(line(mirrored, look).reversed())), Strings{digits});
            EXPECT_EQ(texts(readMsi(runs)), Strings{});
            EXPECT_EQ(texts(readPharmacode(runs)), Strings{});
            EXPECT_EQ(texts(readPatchCodes(runs)), Strings{});
        }
    // Interleaved 2 of 5 (digits in the spaces too) is no standard 2 of 5.
    EXPECT_EQ(texts(readTwoOfFive(line(zintdump::modules("C25INTER -d 12345678"), kLooks[0]))), Strings{});
}

TEST(RowReaders, MsiNeedsItsCheckDigit)
{
    for (const std::string digits : {"1234", "80523", "0", "99999999999"})
        for (const Look& look : kLooks)
        {
            SCOPED_TRACE(digits + " at " + std::to_string(look.module));
            const std::string modules = zintdump::modules("MSI_PLESSEY --vers=1 -d " + digits);
            const std::vector<RowSymbol> read = readMsi(line(modules, look));
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].text.substr(0, digits.size()), digits);
            EXPECT_TRUE(msiCheckDigitHolds(read[0].text));
            const std::string mirrored(modules.rbegin(), modules.rend());
            EXPECT_EQ(texts(readMsi(line(mirrored, look).reversed())), texts(read));
            EXPECT_EQ(texts(readMsi(line(mirrored, look))), Strings{});
            EXPECT_EQ(texts(readTwoOfFive(line(modules, look))), Strings{});
        }
    // zint's mod 10 check digit of 1234 is 4; 12345 carries no right one.
    EXPECT_EQ(texts(readMsi(line(zintdump::modules("MSI_PLESSEY --vers=1 -d 1234"), kLooks[0]))), Strings{"12344"});
    EXPECT_EQ(texts(readMsi(line(zintdump::modules("MSI_PLESSEY -d 12345"), kLooks[0]))), Strings{});
    EXPECT_TRUE(msiCheckDigitHolds("80523"
                                   "4"));
    EXPECT_FALSE(msiCheckDigitHolds("80523"
                                    "3"));
    // A second mod 10 check digit passes too.
    EXPECT_EQ(texts(readMsi(line(zintdump::modules("MSI_PLESSEY --vers=2 -d 1234"), kLooks[0]))).size(), 1u);
}

TEST(RowReaders, MsiReadsWhereGainClosedTheNarrowSpaces)
{
    // A one's narrow space (one module) closed joins its wide bar to the
    // next bar: up to five bits in one dark run (the start, then 9, 7, 8).
    for (const std::string digits : {"9781", "1234567890", "09870987"})
        for (const Look& look : {Look{2.0, 0.0, 0.0}, Look{3.0, 0.2, 0.6}, Look{2.2, 0.1, 0.5}})
        {
            SCOPED_TRACE(digits + " at " + std::to_string(look.module));
            std::string modules = zintdump::modules("MSI_PLESSEY --vers=1 -d " + digits);
            for (std::size_t m = 1; m + 1 < modules.size(); ++m)
                if (modules[m] == '0' && modules[m - 1] == '1' && modules[m + 1] == '1')
                    modules[m] = '1';
            const std::vector<RowSymbol> read = readMsi(line(modules, look));
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].text.substr(0, digits.size()), digits);
            const std::string mirrored(modules.rbegin(), modules.rend());
            EXPECT_EQ(texts(readMsi(line(mirrored, look).reversed())), texts(read));
        }
}

TEST(RowReaders, PharmacodeReadsItsValueInTheLinesDirection)
{
    // Bars all narrow or all wide (3, 7, 65535; 6, 131070) are told from
    // the spaces between them.
    // 101133 once read as MSI "09415" too (a wide bar and its space, five
    // units, taken for two bits).
    for (const std::string value : {"1234", "131069", "91", "65536", "4", "3", "7", "65535", "6", "131070", "101133"})
        for (const Look& look : kLooks)
        {
            SCOPED_TRACE(value + " at " + std::to_string(look.module));
            const std::string modules = zintdump::modules("PHARMA -d " + value);
            EXPECT_EQ(texts(readPharmacode(line(modules, look))), Strings{value});
            EXPECT_EQ(texts(readTwoOfFive(line(modules, look))), Strings{});
            EXPECT_EQ(texts(readMsi(line(modules, look))), Strings{});
            EXPECT_EQ(texts(readMsi(line(modules, look).reversed())), Strings{});
            EXPECT_EQ(texts(readPatchCodes(line(modules, look))), Strings{});
        }
    // No direction: turned, 1234 (N N W W N W N N W W) reads as W W N N W N W W N N.
    const std::string modules = zintdump::modules("PHARMA -d 1234");
    EXPECT_EQ(texts(readPharmacode(line(modules, kLooks[0]).reversed())), Strings{"1835"});
    // Standard 2 of 5's 11 and 16 evenly spaced bars are no Pharmacode.
    for (const char* digits : {"1", "12"})
    {
        EXPECT_EQ(texts(readPharmacode(line(zintdump::modules(std::string("C25IND -d ") + digits), kLooks[1]))),
                  Strings{});
    }
}

TEST(RowReaders, PatchCodeNamesTheSixPatches)
{
    const std::pair<const char*, const char*> patches[] = {{"WWNN", "Patch 1"}, {"WNNW", "Patch 2"},
                                                           {"WNWN", "Patch 3"}, {"NWWN", "Patch 4"},
                                                           {"NNWW", "Patch 6"}, {"NWNW", "Patch T"}};
    for (const auto& [pattern, name] : patches)
        for (double pixelsPer004Inch : {8.0, 12.0, 24.0}) // 200, 300 and 600 dpi
        {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(pixelsPer004Inch));
            const Look look{pixelsPer004Inch, 0.1 * pixelsPer004Inch, 1.0};
            const BarRuns runs = line(patchModules(pattern), look);
            EXPECT_EQ(texts(readPatchCodes(runs)), Strings{name});
            EXPECT_EQ(texts(readPharmacode(runs)), Strings{});
        }
    // Read the other way, Patch 1 is Patch 6 and Patch 3 is Patch T.
    EXPECT_EQ(texts(readPatchCodes(line(patchModules("WWNN"), kLooks[0]).reversed())), Strings{"Patch 6"});
    EXPECT_EQ(texts(readPatchCodes(line(patchModules("WNWN"), kLooks[0]).reversed())), Strings{"Patch T"});
    // Three wide bars, or five bars, are no patch.
    EXPECT_EQ(texts(readPatchCodes(line(patchModules("WWNW"), kLooks[0]))), Strings{});
    EXPECT_EQ(texts(readPatchCodes(line(patchModules("WNNWN"), kLooks[0]))), Strings{});
}

TEST(RowReaders, PatchQuietZonesMayHoldHairlines)
{
    // 300 dpi, a pixel a module: narrow bars of 24 pixels. A separator
    // sheet's dimension line (1 pixel) or small print (3 pixels) 43 pixels
    // from the last bar, or before the first, leaves the patch readable; a
    // mark as wide as a narrow bar there is a fifth bar.
    std::string patch;
    for (char c : patchModules("NWNW"))
        patch += std::string(12, c);
    const Look look{1.0, 0.0, 0.8};
    const std::string far(100, '0'), gap(43, '0');
    for (const std::string mark : {"1", "111"})
    {
        SCOPED_TRACE(mark.size());
        EXPECT_EQ(texts(readPatchCodes(line(far + patch + gap + mark + far, look))), Strings{"Patch T"});
        EXPECT_EQ(texts(readPatchCodes(line(far + mark + gap + patch + far, look))), Strings{"Patch T"});
        EXPECT_EQ(texts(readPatchCodes(line(far + mark + gap + patch + gap + mark + far, look))), Strings{"Patch T"});
    }
    EXPECT_EQ(texts(readPatchCodes(line(far + patch + gap + std::string(24, '1') + far, look))), Strings{});
}

TEST(RowReaders, EdgesOfThinBarsSurviveBlur)
{
    // Bars and spaces of two pixels under a blur that leaves the spaces grey:
    // every bar is still found with its width.
    const std::string modules = "1010110011101";
    const BarRuns runs = line(modules, {2.0, 0.0, 1.0});
    ASSERT_EQ(runs.barCount(), 5u);
    const float expected[] = {2, 2, 4, 6, 2};
    for (std::size_t k = 0; k < 5; ++k)
    {
        EXPECT_NEAR(runs.bar(k), expected[k], 0.8) << k;
    }
    EXPECT_NEAR(runs.barStart(0), 24.0, 0.5);
}

TEST(RowReaders, EdgesAreFoundWhereverTheyFallInALongRow)
{
    // A long row is searched for edges in blocks: a bar is found with its
    // place and width at every offset, a bar near the row's end included,
    // from grey bytes as from a profile.
    for (int start = 1; start + 5 < 70; ++start)
    {
        std::vector<std::uint8_t> row(70, 230);
        for (int x = start; x < start + 3; ++x)
            row[std::size_t(x)] = 20;
        const std::vector<float> profile(row.begin(), row.end());
        for (const BarRuns& runs : {BarRuns::fromRow(row.data(), row.size(), 10.0f),
                                    BarRuns::fromProfile(profile.data(), profile.size(), 10.0f)})
        {
            ASSERT_EQ(runs.barCount(), 1u) << start;
            EXPECT_NEAR(runs.barStart(0), start, 0.01) << start;
            EXPECT_NEAR(runs.bar(0), 3.0, 0.01) << start;
        }
    }
}
