// Following CCITT Group 4 (T.6) codes row by row through the positions where
// the colour changes, without writing pixels. Contents:
//   - the code tables (mode codes; white and black run lengths, T.4), made
//     once into look-up tables of 7, 12 and 13 bits;
//   - the bit reader over the data (most significant bit first);
//   - checkGroup4: the row loop.
//
// Positions follow T.6: a0 is where the current run started (0 and no change
// yet at a row's start), b1 the first change on the row above right of a0
// whose colour is the one a0's run changes to, b2 the change after b1. The
// row above is kept as its changes with an imaginary change at 0 in front,
// so that index parity tells the colour (odd: to black, even: to white), and
// three changes at the width behind. libtiff's decoder keeps the same
// positions as run lengths; each step below names the libtiff step it
// matches.
#include "Platform/Imaging/ImageIO/Group4Check.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace platform
{
namespace
{
// ---- Code tables --------------------------------------------------------

// Mode codes: vertical (a1 = b1 + delta, delta -3..3), horizontal, pass.
enum Mode : std::uint8_t
{
    kVertical = 0, // kVertical + delta + 3
    kHorizontal = 7,
    kPass = 8,
    kRefused = 9 // extension (uncompressed mode), end of line, unknown
};

struct ModeEntry
{
    std::uint8_t mode = kRefused;
    std::uint8_t bits = 0;
};

struct RunEntry
{
    std::uint16_t run = 0;
    std::uint8_t bits = 0; // 0: no code starts so
    std::uint8_t terminating = 0;
};

constexpr int kModeBits = 7;
constexpr int kWhiteBits = 12;
constexpr int kBlackBits = 13;

// Terminating codes of the runs 0 to 63.
const char* const kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
const char* const kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",         "0010",
    "00011",        "000101",       "000100",       "0000100",      "0000101",      "0000111",      "00000100",
    "00000111",     "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",  "00001101000",
    "00001101100",  "00000110111",  "00000101000",  "00000010111",  "00000011000",  "000011001010", "000011001011",
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111", "000001100100",
    "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111"};
// Make-up codes of the runs 64, 128, ... 1728.
const char* const kWhiteMakeUp[27] = {"11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",
                                      "01100100",  "01100101",  "01101000",  "01100111",  "011001100", "011001101",
                                      "011010010", "011010011", "011010100", "011010101", "011010110", "011010111",
                                      "011011000", "011011001", "011011010", "011011011", "010011000", "010011001",
                                      "010011010", "011000",    "010011011"};
const char* const kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};
// Make-up codes of both colours for the runs 1792, 1856, ... 2560.
const char* const kSharedMakeUp[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
                                       "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
                                       "000000011101", "000000011110", "000000011111"};

// Enters `code` into the look-up table of `tableBits` bits: every index
// that starts with it. A second code on an index would be a wrong table.
template <typename Entry>
void enterCode(Entry* table, int tableBits, const char* code, const Entry& entry)
{
    const int length = static_cast<int>(std::strlen(code));
    unsigned value = 0;
    for (int i = 0; i < length; ++i)
        value = value * 2 + (code[i] == '1');
    const unsigned first = value << (tableBits - length);
    for (unsigned index = first; index < first + (1u << (tableBits - length)); ++index)
    {
        if (table[index].bits != 0)
            throw std::logic_error(std::string("Group 4 code table: ") + code + " overlaps another code");
        table[index] = entry;
        table[index].bits = static_cast<std::uint8_t>(length);
    }
}

struct Tables
{
    ModeEntry modes[1 << kModeBits];
    RunEntry white[1 << kWhiteBits];
    RunEntry black[1 << kBlackBits];

    Tables()
    {
        const struct
        {
            const char* code;
            std::uint8_t mode;
        } modeCodes[] = {
            {"1", kVertical + 3},      {"011", kVertical + 4},    {"010", kVertical + 2},    {"001", kHorizontal},
            {"0001", kPass},           {"000011", kVertical + 5}, {"000010", kVertical + 1}, {"0000011", kVertical + 6},
            {"0000010", kVertical + 0}};
        for (const auto& code : modeCodes)
        {
            ModeEntry entry;
            entry.mode = code.mode;
            enterCode(modes, kModeBits, code.code, entry);
        }
        const auto enterRuns = [](RunEntry* table, int tableBits, const char* const* terminating,
                                  const char* const* makeUp) {
            for (int run = 0; run < 64; ++run)
                enterCode(table, tableBits, terminating[run], RunEntry{static_cast<std::uint16_t>(run), 0, 1});
            for (int i = 0; i < 27; ++i)
                enterCode(table, tableBits, makeUp[i], RunEntry{static_cast<std::uint16_t>(64 * (i + 1)), 0, 0});
            for (int i = 0; i < 13; ++i)
                enterCode(table, tableBits, kSharedMakeUp[i],
                          RunEntry{static_cast<std::uint16_t>(1792 + 64 * i), 0, 0});
        };
        enterRuns(white, kWhiteBits, kWhiteTerminating, kWhiteMakeUp);
        enterRuns(black, kBlackBits, kBlackTerminating, kBlackMakeUp);
    }
};

const Tables& tables()
{
    static const Tables made;
    return made;
}

// ---- Bits ---------------------------------------------------------------

// The data's bits, most significant first, in a 64-bit word whose top bit is
// the next one. Past the end of the data the word holds zeros, which no code
// may use: a code longer than `count` bits is refused.
struct BitReader
{
    const std::uint8_t* next;
    const std::uint8_t* end;
    std::uint64_t word = 0;
    int count = 0; // bits of the data in `word`

    BitReader(const std::uint8_t* data, std::size_t length) : next(data), end(data + length) {}

    // At least 32 bits (or all that are left) in the word.
    void refill()
    {
        if (count >= 32)
            return;
        if (end - next >= 8)
        {
            std::uint64_t bytes;
            std::memcpy(&bytes, next, 8);
            word |= __builtin_bswap64(bytes) >> count;
            next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56 && next < end)
        {
            word |= std::uint64_t(*next++) << (56 - count);
            count += 8;
        }
    }
    unsigned peek(int bits) const { return static_cast<unsigned>(word >> (64 - bits)); }
    // False when the code would take bits past the end of the data.
    bool take(int bits)
    {
        if (bits > count)
            return false;
        word <<= bits;
        count -= bits;
        return true;
    }
};

// One run length of horizontal mode: make-up codes, then a terminating
// code (libtiff's horizontal mode loops). -1 for a code that is none, or a
// run past `width`.
long readRun(BitReader& bits, const RunEntry* table, int tableBits, std::uint32_t width)
{
    long total = 0;
    for (;;)
    {
        bits.refill();
        const RunEntry& entry = table[bits.peek(tableBits)];
        if (entry.bits == 0 || !bits.take(entry.bits))
            return -1;
        total += entry.run;
        if (total > static_cast<long>(width))
            return -1;
        if (entry.terminating)
            return total;
    }
}
} // namespace

bool checkGroup4(const std::uint8_t* data, std::size_t length, std::size_t width, std::size_t rows,
                 Group4Changes* changes)
{
    if (!data || length == 0 || width == 0 || rows == 0 || width > 0x7FFFFFFFu)
        return false;
    const Tables& table = tables();
    const auto w = static_cast<std::uint32_t>(width);
    // A row has at most w + 1 changes (ascending, the width repeated once
    // by a horizontal mode ending the row), the imaginary one and three
    // behind it.
    std::vector<std::uint32_t> lines(2 * (std::size_t(w) + 8));
    std::uint32_t* above = lines.data();
    std::uint32_t* current = above + w + 8;
    // The row above the first is white (libtiff's Fax3PreDecode).
    above[0] = 0;
    above[1] = above[2] = above[3] = w;
    BitReader bits(data, length);

    for (std::size_t row = 0; row < rows; ++row)
    {
        std::uint32_t a0 = 0;
        // The least position the next change may have: 0 at the row's start
        // (the row may start black), else past a0.
        std::uint32_t lowest = 0;
        std::size_t b1 = 1; // index of b1 in `above`
        std::size_t n = 1;  // changes in `current`, the imaginary one included
        unsigned colour = 0;
        current[0] = 0;
        while (a0 < w)
        {
            bits.refill();
            // b1 right of a0, once the row has a change (libtiff's CHECK_b1).
            if (n > 1)
                while (above[b1] <= a0 && above[b1] < w)
                    b1 += 2;
            const ModeEntry mode = table.modes[bits.peek(kModeBits)];
            if (mode.mode == kVertical + 3)
            {
                // A stretch of V0 codes, one bit each: the changes of the row
                // above taken over one after the other (libtiff's S_V0).
                const std::uint64_t ones = ~bits.word;
                int run = ones ? __builtin_clzll(ones) : 64;
                if (run > bits.count)
                    run = bits.count;
                int used = 0;
                do
                {
                    a0 = above[b1++];
                    current[n++] = a0;
                    ++used;
                } while (a0 < w && used < run);
                bits.take(used);
                colour ^= static_cast<unsigned>(used) & 1u;
                lowest = a0 + 1;
                continue;
            }
            if (!bits.take(mode.bits))
                return false;
            if (mode.mode < kHorizontal)
            {
                // VR and VL (libtiff's S_VR, S_VL): a1 = b1 + delta; the next
                // b1 candidate is the change after b1, or the one before it.
                const int delta = mode.mode - (kVertical + 3);
                const long a1 = static_cast<long>(above[b1]) + delta;
                if (a1 < static_cast<long>(lowest) || a1 > static_cast<long>(w))
                    return false;
                a0 = static_cast<std::uint32_t>(a1);
                current[n++] = a0;
                colour ^= 1u;
                lowest = a0 + 1;
                b1 = delta > 0 ? b1 + 1 : b1 - 1;
            }
            else if (mode.mode == kHorizontal)
            {
                // Two runs, of a0's colour and of the other (libtiff's S_Horiz).
                const long first =
                    colour ? readRun(bits, table.black, kBlackBits, w) : readRun(bits, table.white, kWhiteBits, w);
                if (first < 0)
                    return false;
                const long second =
                    colour ? readRun(bits, table.white, kWhiteBits, w) : readRun(bits, table.black, kBlackBits, w);
                if (second < 0)
                    return false;
                const long a1 = static_cast<long>(a0) + first;
                const long a2 = a1 + second;
                // No run of no pixels, but the first one of a row starting
                // black and the last one of a row ending in a0's colour.
                if (a1 < static_cast<long>(lowest) || a2 > static_cast<long>(w) || (second == 0 && a2 != w))
                    return false;
                current[n++] = static_cast<std::uint32_t>(a1);
                current[n++] = static_cast<std::uint32_t>(a2);
                a0 = static_cast<std::uint32_t>(a2);
                lowest = a0 + 1;
            }
            else if (mode.mode == kPass)
            {
                // a0 moves under b2, the colour stays (libtiff's S_Pass); a
                // pass to the row's end is no coder's.
                const std::uint32_t b2 = above[b1 + 1];
                if (b2 >= w)
                    return false;
                a0 = b2;
                lowest = a0 + 1;
                b1 += 2;
            }
            else
            {
                return false;
            }
        }
        if (changes)
        {
            changes->positions.insert(changes->positions.end(), current + 1, current + n);
            changes->rowEnds.push_back(changes->positions.size());
        }
        current[n] = current[n + 1] = current[n + 2] = w;
        std::swap(above, current);
    }
    return true;
}
} // namespace platform
