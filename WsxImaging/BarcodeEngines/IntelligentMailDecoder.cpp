#include "WsxImaging/BarcodeEngines/IntelligentMailDecoder.h"

#include <array>

namespace wsximaging
{
namespace barcode
{
namespace
{
using Wide = unsigned __int128;

constexpr int kBars = 65;
constexpr int kCharacters = 10;
constexpr int kFiveOfThirteen = 1287;
constexpr int kTwoOfThirteen = 78;

// The standard's bar table: for bars 1 to 65, the character (A-J) and bit
// (0 lowest) of its descender, then of its ascender.
constexpr const char* kBarTable = "H2/E3 B10/A0 J12/C8 F5/G11 I9/D1 A1/F12 C5/B8 E4/J11 G3/I10 D9/H6 "
                                  "F11/B4 I5/C12 J10/A2 H1/G7 D6/E9 A3/I6 G4/C7 B1/J9 H10/F2 E0/D8 "
                                  "G2/A4 I11/B0 J8/D12 C6/H7 F1/E10 B12/G9 H3/I0 F8/J7 E6/C10 D4/A5 "
                                  "I4/F7 H11/B9 G0/J6 A6/E8 C1/D2 F9/I12 E11/G1 J5/H4 D3/B2 A7/C0 "
                                  "B3/E1 G10/D5 I7/J4 C11/F6 A8/H12 E2/I1 F10/D0 J3/A9 G5/C4 H8/B7 "
                                  "F0/E5 C3/A10 G12/J2 D11/B6 I8/H9 F4/A11 B5/C2 J1/E12 I3/G6 H0/D7 "
                                  "E7/H5 A12/B11 C9/J0 G8/F3 D10/I2";

struct BarBits
{
    std::uint8_t descenderCharacter, descenderBit, ascenderCharacter, ascenderBit;
};

const std::array<BarBits, kBars>& barTable()
{
    static const std::array<BarBits, kBars> table = [] {
        std::array<BarBits, kBars> bits{};
        const char* p = kBarTable;
        auto next = [&p](std::uint8_t& character, std::uint8_t& bit) {
            character = std::uint8_t(*p++ - 'A');
            bit = 0;
            while (*p >= '0' && *p <= '9')
                bit = std::uint8_t(bit * 10 + (*p++ - '0'));
            ++p; // the '/' or ' ' after it
        };
        for (BarBits& bar : bits)
        {
            next(bar.descenderCharacter, bar.descenderBit);
            next(bar.ascenderCharacter, bar.ascenderBit);
        }
        return bits;
    }();
    return table;
}

int bitCount(unsigned value)
{
    int count = 0;
    for (; value; value &= value - 1)
        ++count;
    return count;
}

unsigned reversed13(unsigned value)
{
    unsigned result = 0;
    for (int i = 0; i < 13; ++i)
        result |= ((value >> i) & 1u) << (12 - i);
    return result;
}

// The codeword of every 13-bit character (-1: none). The characters of the
// codewords are the values with five (then two) bits set in rising order,
// each with its mirror image beside it, the palindromes from the table's end.
struct CharacterTables
{
    std::array<int, 8192> codewordOf{};

    CharacterTables()
    {
        codewordOf.fill(-1);
        fill(5, 0, kFiveOfThirteen);
        fill(2, kFiveOfThirteen, kTwoOfThirteen);
    }

    void fill(int bits, int base, int length)
    {
        int lower = 0, upper = length - 1;
        for (unsigned value = 0; value < 8192; ++value)
        {
            if (bitCount(value) != bits)
                continue;
            const unsigned mirror = reversed13(value);
            if (mirror < value)
                continue;
            if (mirror == value)
            {
                put(base + upper--, value);
            }
            else
            {
                put(base + lower++, value);
                put(base + lower++, mirror);
            }
        }
    }

    void put(int codeword, unsigned character) { codewordOf[character] = codeword; }
};

const CharacterTables& tables()
{
    static const CharacterTables t;
    return t;
}

// The 11-bit frame check sequence of the 102-bit data.
unsigned frameCheck(Wide data)
{
    std::array<std::uint8_t, 13> bytes{};
    for (int i = 12; i >= 0; --i, data >>= 8)
        bytes[std::size_t(i)] = std::uint8_t(data & 0xFF);
    constexpr unsigned kGenerator = 0x0F35;
    unsigned check = 0x07FF;
    auto step = [&check](unsigned shifted) {
        check = ((check ^ shifted) & 0x400) ? ((check << 1) ^ kGenerator) : (check << 1);
        check &= 0x7FF;
    };
    unsigned shifted = unsigned(bytes[0]) << 5;
    for (int bit = 2; bit < 8; ++bit, shifted <<= 1)
        step(shifted);
    for (std::size_t i = 1; i < bytes.size(); ++i)
    {
        shifted = unsigned(bytes[i]) << 3;
        for (int bit = 0; bit < 8; ++bit, shifted <<= 1)
            step(shifted);
    }
    return check;
}

constexpr std::uint64_t kZip5Base = 1, kZip9Base = 100001, kZip11Base = 1000100001;

std::string decimal(std::uint64_t value, std::size_t digits)
{
    std::string text(digits, '0');
    for (std::size_t i = digits; i-- > 0; value /= 10)
        text[i] = char('0' + value % 10);
    return text;
}
} // namespace

std::optional<std::string> decodeIntelligentMail(const std::vector<BarState>& bars)
{
    if (bars.size() != std::size_t(kBars))
        return std::nullopt;
    std::array<unsigned, kCharacters> characters{};
    for (int b = 0; b < kBars; ++b)
    {
        const BarBits& bits = barTable()[std::size_t(b)];
        if (hasDescender(bars[std::size_t(b)]))
            characters[bits.descenderCharacter] |= 1u << bits.descenderBit;
        if (hasAscender(bars[std::size_t(b)]))
            characters[bits.ascenderCharacter] |= 1u << bits.ascenderBit;
    }
    unsigned check = 0;
    std::array<int, kCharacters> codewords{};
    for (int c = 0; c < kCharacters; ++c)
    {
        unsigned character = characters[std::size_t(c)];
        const int count = bitCount(character);
        if (count == 8 || count == 11)
        {
            character = ~character & 0x1FFF;
            check |= 1u << c;
        }
        else if (count != 5 && count != 2)
        {
            return std::nullopt;
        }
        codewords[std::size_t(c)] = tables().codewordOf[character];
    }
    if (codewords[0] >= 659)
    {
        codewords[0] -= 659;
        check |= 1u << 10;
    }
    if (codewords[0] >= 659 || codewords[9] % 2 != 0 || codewords[9] / 2 >= 636)
        return std::nullopt;

    Wide data = Wide(codewords[0]);
    for (int c = 1; c < 9; ++c)
        data = data * 1365 + Wide(codewords[std::size_t(c)]);
    data = data * 636 + Wide(codewords[9] / 2);
    if (frameCheck(data) != check)
        return std::nullopt;

    std::string tracking(20, '0');
    for (int i = 19; i >= 2; --i, data /= 10)
        tracking[std::size_t(i)] = char('0' + int(data % 10));
    tracking[1] = char('0' + int(data % 5));
    data /= 5;
    tracking[0] = char('0' + int(data % 10));
    data /= 10;
    const std::uint64_t routing = std::uint64_t(data);
    if (data > Wide(99999999999ull + kZip11Base))
        return std::nullopt;
    if (routing == 0)
        return tracking;
    if (routing < kZip9Base)
        return tracking + decimal(routing - kZip5Base, 5);
    if (routing < kZip11Base)
        return tracking + decimal(routing - kZip9Base, 9);
    return tracking + decimal(routing - kZip11Base, 11);
}

} // namespace barcode
} // namespace wsximaging
