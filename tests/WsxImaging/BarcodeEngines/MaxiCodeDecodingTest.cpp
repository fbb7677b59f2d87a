// The decoding of MaxiCode modules into text: the codeword placement, the
// Reed-Solomon correction over GF(64) and the character sets, checked on
// module grids written by zint and on codewords damaged here.
#include "WsxImaging/BarcodeEngines/MaxiCodeCodewords.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeText.h"
#include "WsxImaging/BarcodeEngines/ReedSolomon.h"
#include "tests/WsxImaging/BarcodeEngines/MaxiCodeSymbols.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace wsximaging::barcode;
using namespace wsximaging::barcode::maxicode;
using maxicodetest::ZintSymbol;

namespace
{
std::optional<std::string> decodeGrid(const ModuleGrid& grid)
{
    const std::optional<Message> message = correctMessage(codewordsOf(grid));
    if (!message)
        return std::nullopt;
    return messageText(*message);
}

// Control characters shown as <XX>, for readable failures.
std::string visible(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
    {
        char buffer[8];
        if (c < 0x20 || c == 0x7F)
            std::snprintf(buffer, sizeof buffer, "<%02X>", c), out += buffer;
        else
            out += char(c);
    }
    return out;
}

std::string latin1ToUtf8(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        if (c < 0x80)
            out += char(c);
        else
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    return out;
}

// `codewords` of a grid with each of `which` replaced by another value.
std::array<int, kCodewords> damaged(std::array<int, kCodewords> codewords, const std::vector<int>& which)
{
    for (int k : which)
        codewords[std::size_t(k)] ^= 0x2A;
    return codewords;
}
} // namespace

TEST(MaxiCodeDecoding, EveryModeReadsBack)
{
    TempDir dir;
    struct Case
    {
        ZintSymbol symbol;
        std::string text;
    };
    const Case cases[] = {
        // The carrier fields go after the transfer header...
        {maxicodetest::kCarrierSymbol, maxicodetest::kCarrierText},
        // ... or ahead of a secondary message without one; a short numeric
        // postal code keeps its leading zeros.
        {{2, "0123840001", "NO HEADER", ""},
         "0123\x1D"
         "840\x1D"
         "001\x1DNO HEADER"},
        {{3, "B1050056999", "Parcel 42, Brussels", ""},
         "B1050\x1D"
         "056\x1D"
         "999\x1DParcel 42, Brussels"},
        {{3, "SW1A1A826002", "X", ""},
         "SW1A1A\x1D"
         "826\x1D"
         "002\x1DX"},
        {{4, "", "HELLO WORLD", ""}, "HELLO WORLD"},
        {{4, "", "Mixed: abc XYZ {|}~ 123456789012 end.", ""}, "Mixed: abc XYZ {|}~ 123456789012 end."},
        {{4, "", "Grüße aus Köln: ÀÉÎõü ¿¡ ½", ""}, "Grüße aus Köln: ÀÉÎõü ¿¡ ½"},
        {{5, "", "Enhanced error correction 5", ""}, "Enhanced error correction 5"},
        {{6, "", "READER PROGRAM 6", ""}, "READER PROGRAM 6"},
        // ECI designators switch the character set (ISO 8859-5, UTF-8,
        // and a three-codeword number read as ISO 8859-1).
        {{4, "", "Привет", "--eci=7"}, "Привет"},
        {{4, "", "Ωμέγα €", "--eci=26"}, "Ωμέγα €"},
        {{4, "", "ABC", "--eci=1234"}, "ABC"},
        // The place in a structured append is no text.
        {{4, "", "PART TWO", "--structapp=2,3"}, "PART TWO"},
        {{2, "152382802840001", "PART ONE", "--structapp=1,2"},
         "152382802\x1D"
         "840\x1D"
         "001\x1DPART ONE"},
    };
    for (const Case& c : cases)
    {
        const std::optional<std::string> text = decodeGrid(maxicodetest::zintGrid(c.symbol, dir));
        ASSERT_TRUE(text) << c.symbol.data;
        EXPECT_EQ(visible(*text), visible(c.text)) << c.symbol.data;
    }
}

TEST(MaxiCodeDecoding, EveryByteOfEverySetReadsBack)
{
    // Every byte value 1..255 in runs that make zint use each set's shifts,
    // latches and locks, and numeric runs.
    TempDir dir;
    for (int first = 1; first < 256; first += 28)
    {
        std::string escaped, bytes;
        for (int b = first; b < std::min(256, first + 28); ++b)
        {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", b);
            escaped += buffer, bytes += char(b);
        }
        escaped += "123456789012", bytes += "123456789012";
        const std::optional<std::string> text = decodeGrid(maxicodetest::zintGrid({4, "", escaped, "--binary"}, dir));
        ASSERT_TRUE(text) << first;
        EXPECT_EQ(visible(*text), visible(latin1ToUtf8(bytes))) << first;
    }
}

TEST(MaxiCodeDecoding, CorrectsWhatTheCodeRepairsAndRefusesTheRest)
{
    TempDir dir;
    const std::array<int, kCodewords> clean =
        codewordsOf(maxicodetest::zintGrid({4, "", "ERROR CORRECTION TEST 0123", ""}, dir));
    // Primary message: 10 check codewords repair 5; each secondary half
    // (even places 20, 22, ..., odd places 21, 23, ...) 20 repair 10.
    std::vector<int> primaryFive = {0, 3, 9, 12, 19};
    std::vector<int> evenTen, oddTen;
    for (int i = 0; i < 10; ++i)
        evenTen.push_back(20 + 12 * i), oddTen.push_back(21 + 12 * i);
    std::vector<int> both = primaryFive;
    both.insert(both.end(), evenTen.begin(), evenTen.end());
    both.insert(both.end(), oddTen.begin(), oddTen.end());

    const std::optional<Message> repaired = correctMessage(damaged(clean, both));
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->corrected, 25);
    EXPECT_EQ(messageText(*repaired), "ERROR CORRECTION TEST 0123");

    // One more in the primary message, or in either half, is refused.
    std::vector<int> primarySix = primaryFive;
    primarySix.push_back(15);
    EXPECT_FALSE(correctMessage(damaged(clean, primarySix)));
    std::vector<int> evenEleven = evenTen;
    evenEleven.push_back(142);
    EXPECT_FALSE(correctMessage(damaged(clean, evenEleven)));
    std::vector<int> oddEleven = oddTen;
    oddEleven.push_back(143);
    EXPECT_FALSE(correctMessage(damaged(clean, oddEleven)));

    // Mode 5's secondary halves carry 28 check codewords each: 14 repaired.
    const std::array<int, kCodewords> mode5 = codewordsOf(maxicodetest::zintGrid({5, "", "MODE FIVE", ""}, dir));
    std::vector<int> evenFourteen;
    for (int i = 0; i < 14; ++i)
        evenFourteen.push_back(20 + 2 * i);
    const std::optional<Message> five = correctMessage(damaged(mode5, evenFourteen));
    ASSERT_TRUE(five);
    EXPECT_EQ(messageText(*five), "MODE FIVE");
    evenFourteen.push_back(100);
    EXPECT_FALSE(correctMessage(damaged(mode5, evenFourteen)));
}

TEST(MaxiCodeDecoding, EncodedMessagesOfEveryModeCorrect)
{
    // encodeMessage is correctMessage's inverse, checked on random data.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> symbol(0, 63);
    for (int mode : {2, 3, 4, 5, 6})
    {
        std::vector<int> primary(10), secondary(mode == 5 ? 68 : 84);
        for (int& v : primary)
            v = symbol(random);
        for (int& v : secondary)
            v = symbol(random);
        const std::optional<Message> message = correctMessage(encodeMessage(mode, primary, secondary));
        ASSERT_TRUE(message) << mode;
        primary[0] = (primary[0] & 0x30) | mode;
        EXPECT_EQ(message->mode, mode);
        EXPECT_EQ(message->primary, primary);
        EXPECT_EQ(message->secondary, secondary);
        EXPECT_EQ(message->corrected, 0);
    }
    // Modes 0, 1 and 7 and above are not read.
    for (int mode : {0, 1, 7, 15})
    {
        std::array<int, kCodewords> codewords = encodeMessage(4, std::vector<int>(10, 33), std::vector<int>(84, 33));
        std::vector<int> primary(codewords.begin(), codewords.begin() + 10);
        primary[0] = mode;
        static const GaloisField field(0x43);
        const std::vector<int> check = ReedSolomon(field, 1).checkSymbols(primary, 10);
        std::copy(primary.begin(), primary.end(), codewords.begin());
        std::copy(check.begin(), check.end(), codewords.begin() + 10);
        EXPECT_FALSE(correctMessage(codewords)) << mode;
    }
}

TEST(ReedSolomon, CorrectsUpToHalfTheCheckSymbolsInAnyField)
{
    struct Code
    {
        int primitive, base, length, check;
    };
    // GF(64) as MaxiCode uses it, GF(256) with the roots from alpha^0, GF(16).
    const Code codes[] = {{0x43, 1, 62, 20}, {0x11D, 0, 120, 16}, {0x13, 1, 15, 6}};
    std::mt19937 random(5);
    for (const Code& c : codes)
    {
        const GaloisField field(c.primitive);
        const ReedSolomon rs(field, c.base);
        std::uniform_int_distribution<int> symbol(0, field.size() - 1);
        std::uniform_int_distribution<int> place(0, c.length - 1);
        for (int trial = 0; trial < 20; ++trial)
        {
            std::vector<int> codeword(std::size_t(c.length - c.check));
            for (int& v : codeword)
                v = symbol(random);
            const std::vector<int> check = rs.checkSymbols(codeword, c.check);
            codeword.insert(codeword.end(), check.begin(), check.end());
            for (int errors = 0; errors <= c.check / 2 + 1; ++errors)
            {
                std::vector<int> received = codeword;
                std::set<int> places;
                while (int(places.size()) < errors)
                    places.insert(place(random));
                for (int p : places)
                    received[std::size_t(p)] ^= 1 + symbol(random) % (field.size() - 1);
                const int corrected = rs.correct(received, c.check);
                if (errors <= c.check / 2)
                {
                    EXPECT_EQ(corrected, errors) << c.primitive;
                    EXPECT_EQ(received, codeword) << c.primitive;
                }
                else if (corrected < 0)
                {
                    EXPECT_NE(received, codeword) << "a refused codeword is left as it was";
                }
                else
                {
                    EXPECT_NE(received, codeword) << "beyond repair, a correction lands on another codeword";
                }
            }
        }
    }
}

TEST(ReedSolomon, FieldArithmeticAndItsLimits)
{
    const GaloisField field(0x43);
    EXPECT_EQ(field.size(), 64);
    for (int a = 1; a < 64; ++a)
    {
        EXPECT_EQ(field.multiply(a, field.inverse(a)), 1);
        EXPECT_EQ(field.power(field.log(a)), a);
    }
    EXPECT_EQ(field.power(6), 0x03); // x^6 = x + 1
    EXPECT_THROW(field.inverse(0), std::invalid_argument);
    // x^4 + x^2 + 1 is (x^2 + x + 1)^2: no field.
    EXPECT_THROW(GaloisField(0x15), std::invalid_argument);
    EXPECT_THROW(GaloisField(0x3), std::invalid_argument);
    const ReedSolomon rs(field, 1);
    std::vector<int> tooLong(64, 0);
    EXPECT_THROW(rs.correct(tooLong, 10), std::invalid_argument);
}
