// The postal decoders on the bars zint encodes: every field read back, the
// check parts refusing a wrong symbol, symbols turned half a turn read from
// their other end, and the Australia Post Reed-Solomon code mending bars.
#include "WsxImaging/BarcodeEngines/AustraliaPostDecoder.h"
#include "WsxImaging/BarcodeEngines/IntelligentMailDecoder.h"
#include "WsxImaging/BarcodeEngines/PostnetDecoder.h"
#include "WsxImaging/BarcodeEngines/RoyalMailDecoder.h"
#include "tests/WsxImaging/BarcodeEngines/ZintDump.h"

#include <gtest/gtest.h>

#include <random>

using namespace wsximaging::barcode;

TEST(PostalDecoders, IntelligentMailReadsTheStandardsExampleAndEveryRoutingLength)
{
    // The example of the USPS standard (USPS-B-3200): tracking 01 234 567094 987654321,
    // routing 01234-5678-91, and its published bars.
    const std::vector<BarState> example =
        barsFromLetters("AADTFFDFTDADTAADAATFDTDDAAADDTDTTDAFADADDDTFFFDDTTTADFAAADFTDAADA");
    EXPECT_EQ(decodeIntelligentMail(example), "0123456709498765432101234567891");
    EXPECT_EQ(zintdump::fourStateBars("USPS_IMAIL -d 01234567094987654321-01234567891"), example);

    const struct
    {
        const char* tracking;
        const char* routing;
    } cases[] = {
        {"00040123456200800001", ""},          {"01234567094987654321", "01234"},
        {"00270123456200800001", "987654321"}, {"94999999999999999999", "99999999999"},
        {"00000000000000000000", "00000"},
    };
    for (const auto& c : cases)
    {
        const std::string data = std::string(c.tracking) + (*c.routing ? std::string("-") + c.routing : "");
        const std::vector<BarState> bars = zintdump::fourStateBars("USPS_IMAIL -d " + data);
        ASSERT_EQ(bars.size(), 65u) << data;
        EXPECT_EQ(decodeIntelligentMail(bars), std::string(c.tracking) + c.routing) << data;
        // Turned half a turn, the bars read as no symbol; turned back, as the same one.
        EXPECT_EQ(decodeIntelligentMail(turnedHalfway(turnedHalfway(bars))), std::string(c.tracking) + c.routing);
        EXPECT_FALSE(decodeIntelligentMail(turnedHalfway(bars))) << data;
    }
}

TEST(PostalDecoders, IntelligentMailRefusesEveryOneBarChange)
{
    // Each bar changed to each other state breaks a character or the frame
    // check sequence.
    const std::vector<BarState> good =
        barsFromLetters("AADTFFDFTDADTAADAATFDTDDAAADDTDTTDAFADADDDTFFFDDTTTADFAAADFTDAADA");
    int refused = 0, tried = 0;
    for (std::size_t b = 0; b < good.size(); ++b)
        for (BarState other : {BarState::Tracker, BarState::Ascender, BarState::Descender, BarState::Full})
        {
            if (other == good[b])
                continue;
            std::vector<BarState> bad = good;
            bad[b] = other;
            ++tried;
            refused += !decodeIntelligentMail(bad);
        }
    EXPECT_EQ(refused, tried);
    EXPECT_FALSE(decodeIntelligentMail(std::vector<BarState>(good.begin(), good.end() - 1)));
}

TEST(PostalDecoders, RoyalMailReadsCharactersAndChecksTheCheckCharacter)
{
    for (const std::string text : {"SN34RD1A", "LS44BA", "1", "ZZZZZZZZZZZZ", "EC1A1BB"})
    {
        const std::vector<BarState> bars = zintdump::fourStateBars("RM4SCC -d " + text);
        ASSERT_EQ(bars.size(), 2 + 4 * (text.size() + 1)) << text;
        EXPECT_EQ(decodeRoyalMail(bars), text);
        EXPECT_FALSE(decodeRoyalMail(turnedHalfway(bars))) << text;
    }
    // A character changed into another valid one breaks the check character.
    std::vector<BarState> bars = zintdump::fourStateBars("RM4SCC -d SN34RD1A");
    const std::vector<BarState> other = zintdump::fourStateBars("RM4SCC -d TN34RD1A");
    std::copy(other.begin() + 1, other.begin() + 5, bars.begin() + 1);
    EXPECT_FALSE(decodeRoyalMail(bars));
}

TEST(PostalDecoders, AustraliaPostReadsEveryFormatAndMendsTwoSymbols)
{
    const struct
    {
        const char* zint;
        const char* text;
    } cases[] = {
        {"AUSPOST -d 12345678", "1112345678"},
        {"AUSPOST -d 39987520", "1139987520"},
        {"AUSREPLY -d 12345678", "4512345678"},
        {"AUSROUTE -d 34567890", "8734567890"},
        {"AUSREDIRECT -d 98765432", "9298765432"},
        {"AUSPOST -d 1234567801234", "591234567801234"},
        {"AUSPOST -d 12345678ABcd5", "5912345678ABcd5"},
        {"AUSPOST -d 12345678012345678901234", "6212345678012345678901234"},
        {"AUSPOST -d '12345678Ab #z9xy9q'", "6212345678Ab #z9xy9q"},
    };
    std::mt19937 random(7);
    for (const auto& c : cases)
    {
        const std::vector<BarState> bars = zintdump::fourStateBars(c.zint);
        ASSERT_GE(bars.size(), 37u) << c.zint;
        EXPECT_EQ(decodeAustraliaPost(bars), c.text) << c.zint;
        EXPECT_FALSE(decodeAustraliaPost(turnedHalfway(bars))) << c.zint;
        // Two wrong bars in two of the Reed-Solomon symbols are mended.
        std::vector<BarState> damaged = bars;
        const std::size_t symbols = (bars.size() - 4) / 3;
        const std::size_t a = random() % symbols, b = (a + 1 + random() % (symbols - 1)) % symbols;
        for (std::size_t s : {a, b})
        {
            BarState& bar = damaged[2 + 3 * s + random() % 3];
            bar = BarState((std::uint8_t(bar) + 1 + random() % 3) % 4);
        }
        EXPECT_EQ(decodeAustraliaPost(damaged), c.text) << c.zint;
    }
    // Three wrong symbols are too many; a start bar changed is no symbol.
    std::vector<BarState> bars = zintdump::fourStateBars("AUSPOST -d 12345678");
    for (std::size_t s : {1, 3, 5})
        bars[2 + 3 * s] = BarState((std::uint8_t(bars[2 + 3 * s]) + 1) % 4);
    EXPECT_NE(decodeAustraliaPost(bars), std::optional<std::string>("1112345678"));
    bars = zintdump::fourStateBars("AUSPOST -d 12345678");
    bars[0] = BarState::Full;
    EXPECT_FALSE(decodeAustraliaPost(bars));
}

TEST(PostalDecoders, PostnetReadsThePublishedLengthsAndChecksTheCheckDigit)
{
    for (const std::string digits : {"12345", "555551", "123456789", "12345678901"})
    {
        std::vector<bool> bars = zintdump::postnetBars(digits);
        ASSERT_EQ(bars.size(), 2 + 5 * (digits.size() + 1)) << digits;
        EXPECT_EQ(decodePostnet(bars), digits);
        // The first digit's bars replaced by the second's: the check digit no longer fits.
        std::vector<bool> wrong = bars;
        std::copy(bars.begin() + 6, bars.begin() + 11, wrong.begin() + 1);
        if (digits[0] != digits[1])
        {
            EXPECT_FALSE(decodePostnet(wrong)) << digits;
        }
    }
    // PLANET (the same digits with full and half bars exchanged) is no POSTNET.
    const std::vector<std::string> planet = zintdump::rows("PLANET -d 12345678901");
    ASSERT_EQ(planet.size(), 2u);
    std::vector<bool> bars;
    for (std::size_t m = 0; m + 1 < planet[1].size() && planet[1].find('1', m) != std::string::npos; m += 2)
        bars.push_back(planet[0][m] == '1');
    EXPECT_FALSE(decodePostnet(bars));
    EXPECT_FALSE(decodePostnet(std::vector<bool>(32, true)));
}
