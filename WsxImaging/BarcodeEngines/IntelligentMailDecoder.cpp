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

// Each bar's descender and ascender: (character, bit) for each, characters
// A-J as 0-9, bit 0 the lowest.
struct BarBits
{
    std::uint8_t descenderCharacter, descenderBit, ascenderCharacter, ascenderBit;
};
constexpr BarBits kBarTable[kBars] = {
    {7, 2, 4, 3}, {1, 10, 0, 0}, {9, 12, 2, 8}, {5, 5, 6, 11}, {8, 9, 3, 1},
    {0, 1, 5, 12}, {2, 5, 1, 8}, {4, 4, 9, 11}, {6, 3, 8, 10}, {3, 9, 7, 6},
    {5, 11, 1, 4}, {8, 5, 2, 12}, {9, 10, 0, 2}, {7, 1, 6, 7}, {3, 6, 4, 9},
    {0, 3, 8, 6}, {6, 4, 2, 7}, {1, 1, 9, 9}, {7, 10, 5, 2}, {4, 0, 3, 8},
    {6, 2, 0, 4}, {8, 11, 1, 0}, {9, 8, 3, 12}, {2, 6, 7, 7}, {5, 1, 4, 10},
    {1, 12, 6, 9}, {7, 3, 8, 0}, {5, 8, 9, 7}, {4, 6, 2, 10}, {3, 4, 0, 5},
    {8, 4, 5, 7}, {7, 11, 1, 9}, {6, 0, 9, 6}, {0, 6, 4, 8}, {2, 1, 3, 2},
    {5, 9, 8, 12}, {4, 11, 6, 1}, {9, 5, 7, 4}, {3, 3, 1, 2}, {0, 7, 2, 0},
    {1, 3, 4, 1}, {6, 10, 3, 5}, {8, 7, 9, 4}, {2, 11, 5, 6}, {0, 8, 7, 12},
    {4, 2, 8, 1}, {5, 10, 3, 0}, {9, 3, 0, 9}, {6, 5, 2, 4}, {7, 8, 1, 7},
    {5, 0, 4, 5}, {2, 3, 0, 10}, {6, 12, 9, 2}, {3, 11, 1, 6}, {8, 8, 7, 9},
    {5, 4, 0, 11}, {1, 5, 2, 2}, {9, 1, 4, 12}, {8, 3, 6, 6}, {7, 0, 3, 7},
    {4, 7, 7, 5}, {0, 12, 1, 11}, {2, 9, 9, 0}, {6, 8, 5, 3}, {3, 10, 8, 2},
};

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
        const BarBits& bits = kBarTable[b];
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
