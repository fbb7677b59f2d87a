#include "WsxImaging/BarcodeEngines/MaxiCodeText.h"

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
namespace
{
// Codewords that are not characters.
enum Function : int
{
    kEci = -1,
    kNumeric = -2, // NS: the next five codewords are a nine-digit number
    kPad = -3,
    kShiftA = -10, // kShiftA + n: shift to set n (0 A .. 4 E) for one codeword
    kLatchA = -20, // kLatchA + n: latch to set n (A or B)
    kLock = -30,   // makes the set shifted to the current one
    kTwoShiftA = -40,
    kThreeShiftA = -41,
};

constexpr int kSetA = 0, kSetB = 1, kSetC = 2, kSetD = 3, kSetE = 4;

using Table = std::array<std::array<int, 64>, 5>;

// Fills `row` from `first` with the bytes of `chars`.
void put(std::array<int, 64>& row, int first, std::string_view chars)
{
    for (std::size_t i = 0; i < chars.size(); ++i)
        row[std::size_t(first) + i] = static_cast<unsigned char>(chars[i]);
}

// Fills `row` from `first` with `count` consecutive bytes from `firstByte`.
void run(std::array<int, 64>& row, int first, int count, int firstByte)
{
    for (int i = 0; i < count; ++i)
        row[std::size_t(first + i)] = firstByte + i;
}

Table makeTable()
{
    Table t{};
    for (auto& row : t)
    {
        row[27] = kEci;
        row[28] = 0x1C, row[29] = 0x1D, row[30] = 0x1E, row[31] = kNumeric;
    }
    auto& a = t[kSetA];
    a[0] = '\r';
    put(a, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    a[32] = ' ', a[33] = kPad;
    put(a, 34, "\"#$%&'()*+,-./0123456789:");
    a[59] = kShiftA + kSetB, a[60] = kShiftA + kSetC, a[61] = kShiftA + kSetD, a[62] = kShiftA + kSetE;
    a[63] = kLatchA + kSetB;

    auto& b = t[kSetB];
    b[0] = '`';
    put(b, 1, "abcdefghijklmnopqrstuvwxyz");
    b[32] = '{', b[33] = kPad;
    put(b, 34, "}~\x7F;<=>?[\\]^_ ,./:@!|");
    b[55] = kPad, b[56] = kTwoShiftA, b[57] = kThreeShiftA, b[58] = kPad;
    b[59] = kShiftA + kSetA, b[60] = kShiftA + kSetC, b[61] = kShiftA + kSetD, b[62] = kShiftA + kSetE;
    b[63] = kLatchA + kSetA;

    auto& c = t[kSetC];
    run(c, 0, 27, 0xC0);
    put(c, 32, "\xDB\xDC\xDD\xDE\xDF\xAA\xAC\xB1\xB2\xB3\xB5\xB9\xBA\xBC\xBD\xBE");
    run(c, 48, 10, 0x80);
    c[60] = kLock, c[61] = kShiftA + kSetD, c[62] = kShiftA + kSetE;

    auto& d = t[kSetD];
    run(d, 0, 27, 0xE0);
    put(d, 32, "\xFB\xFC\xFD\xFE\xFF\xA1\xA8\xAB\xAF\xB0\xB4\xB7\xB8\xBB\xBF");
    run(d, 47, 11, 0x8A);
    d[60] = kShiftA + kSetC, d[61] = kLock, d[62] = kShiftA + kSetE;

    auto& e = t[kSetE];
    run(e, 0, 27, 0x00);
    e[28] = kPad, e[29] = kPad, e[30] = 0x1B, e[31] = kNumeric;
    e[32] = 0x1C, e[33] = 0x1D, e[34] = 0x1E;
    put(e, 35, std::string_view("\x1F\x9F\xA0\xA2\xA3\xA4\xA5\xA6\xA7\xA9\xAD\xAE\xB6", 13));
    run(e, 48, 10, 0x95);
    e[60] = kShiftA + kSetC, e[61] = kShiftA + kSetD, e[62] = kLock;

    for (int set : {kSetC, kSetD, kSetE})
    {
        t[std::size_t(set)][58] = kLatchA + kSetA;
        t[std::size_t(set)][59] = ' ';
        t[std::size_t(set)][63] = kLatchA + kSetB;
    }
    return t;
}

const Table& table()
{
    static const Table t = makeTable();
    return t;
}

// The iconv name of an ECI's character set; nullptr for ISO 8859-1 and for
// those not known here.
const char* charsetOf(int eci)
{
    switch (eci)
    {
    case 0:
    case 2:
        return "CP437";
    case 4:
        return "ISO-8859-2";
    case 5:
        return "ISO-8859-3";
    case 6:
        return "ISO-8859-4";
    case 7:
        return "ISO-8859-5";
    case 8:
        return "ISO-8859-6";
    case 9:
        return "ISO-8859-7";
    case 10:
        return "ISO-8859-8";
    case 11:
        return "ISO-8859-9";
    case 12:
        return "ISO-8859-10";
    case 13:
        return "ISO-8859-11";
    case 15:
        return "ISO-8859-13";
    case 16:
        return "ISO-8859-14";
    case 17:
        return "ISO-8859-15";
    case 18:
        return "ISO-8859-16";
    case 20:
        return "SHIFT_JIS";
    case 21:
        return "CP1250";
    case 22:
        return "CP1251";
    case 23:
        return "CP1252";
    case 24:
        return "CP1256";
    case 25:
        return "UTF-16BE";
    case 26:
        return "UTF-8";
    case 27:
    case 170:
        return "ASCII";
    case 28:
        return "BIG5";
    case 29:
        return "GB18030";
    case 30:
        return "EUC-KR";
    default:
        return nullptr;
    }
}

void appendLatin1(std::string& out, const std::string& bytes)
{
    for (const char ch : bytes)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    }
}

// `bytes` of the character set of `eci`, appended as UTF-8; bytes that do
// not convert leave the segment read as ISO 8859-1.
void appendSegment(std::string& out, const std::string& bytes, int eci)
{
    const char* charset = charsetOf(eci);
    if (!charset || bytes.empty())
        return appendLatin1(out, bytes);
    iconv_t converter = iconv_open("UTF-8", charset);
    if (converter == iconv_t(-1))
        return appendLatin1(out, bytes);
    std::string converted(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = &converted[0];
    std::size_t outLeft = converted.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (result == std::size_t(-1) || inLeft != 0)
        return appendLatin1(out, bytes);
    out.append(converted.data(), converted.size() - outLeft);
}

// Reads the characters of `codewords` in turn, set A first.
class CharacterReader
{
public:
    std::string read(const std::vector<int>& codewords)
    {
        // A symbol of a structured append opens with a PAD and a codeword of
        // its place and the count of symbols: no characters.
        std::size_t i = codewords.size() >= 2 && codewords[0] == 33 ? 2 : 0;
        while (i < codewords.size())
        {
            const int set = m_ShiftLeft > 0 ? m_ShiftSet : m_Set;
            if (m_ShiftLeft > 0)
                --m_ShiftLeft;
            const int value = table()[std::size_t(set)][std::size_t(codewords[i++] & 0x3F)];
            if (value >= 0)
                m_Bytes += char(value);
            else if (value == kEci)
                i = readEci(codewords, i);
            else if (value == kNumeric)
                i = readNumber(codewords, i);
            else if (value >= kShiftA + kSetA && value <= kShiftA + kSetE)
                m_ShiftSet = value - kShiftA, m_ShiftLeft = 1;
            else if (value == kTwoShiftA || value == kThreeShiftA)
                m_ShiftSet = kSetA, m_ShiftLeft = value == kTwoShiftA ? 2 : 3;
            else if (value == kLatchA + kSetA || value == kLatchA + kSetB)
                m_Set = value - kLatchA, m_ShiftLeft = 0;
            else if (value == kLock)
                m_Set = set, m_ShiftLeft = 0;
            // Padding reads as nothing.
        }
        std::string text;
        for (const auto& [eci, bytes] : m_Segments)
            appendSegment(text, bytes, eci);
        appendSegment(text, m_Bytes, m_Eci);
        return text;
    }

private:
    // An ECI number of one to four codewords (0xxxxx, 10xxxx + 1,
    // 110xxx + 2, 1110xx + 3); the bytes read so far keep their set.
    std::size_t readEci(const std::vector<int>& codewords, std::size_t i)
    {
        if (i >= codewords.size())
            return i;
        const int first = codewords[i++];
        int extra = 0, value = first;
        if ((first & 0x20) == 0)
            extra = 0, value = first;
        else if ((first & 0x30) == 0x20)
            extra = 1, value = first & 0x0F;
        else if ((first & 0x38) == 0x30)
            extra = 2, value = first & 0x07;
        else
            extra = 3, value = first & 0x03;
        for (int k = 0; k < extra && i < codewords.size(); ++k)
            value = (value << 6) | codewords[i++];
        m_Segments.emplace_back(m_Eci, std::move(m_Bytes));
        m_Bytes.clear();
        m_Eci = value;
        return i;
    }

    std::size_t readNumber(const std::vector<int>& codewords, std::size_t i)
    {
        std::uint32_t value = 0;
        for (int k = 0; k < 5 && i < codewords.size(); ++k)
            value = (value << 6) | std::uint32_t(codewords[i++]);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09u", unsigned(value));
        m_Bytes += digits;
        return i;
    }

    int m_Set = kSetA;
    int m_ShiftSet = kSetA;
    int m_ShiftLeft = 0;
    int m_Eci = 3;
    std::string m_Bytes;
    std::vector<std::pair<int, std::string>> m_Segments;
};

// The primary message's 60 bits, the first codeword the lowest six.
std::uint64_t primaryBits(const std::vector<int>& primary)
{
    std::uint64_t bits = 0;
    for (std::size_t i = primary.size(); i-- > 0;)
        bits = (bits << 6) | std::uint64_t(primary[i] & 0x3F);
    return bits;
}

std::string threeDigits(std::uint64_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03u", unsigned(value));
    return text;
}

// The postal code, country code and class of service of modes 2 and 3, each
// followed by a GS.
std::string carrierFields(const Message& message)
{
    const std::uint64_t bits = primaryBits(message.primary);
    std::string postalCode;
    if (message.mode == 2)
    {
        // 30 bits of number, then six of its count of digits.
        const auto number = unsigned((bits >> 4) & 0x3FFFFFFF);
        const int digits = int((bits >> 34) & 0x3F);
        char text[16];
        std::snprintf(text, sizeof text, "%0*u", digits > 9 ? 9 : digits, number);
        postalCode = text;
    }
    else
    {
        // Six characters of set A, the first in the highest bits.
        for (int k = 0; k < 6; ++k)
        {
            const int value = table()[kSetA][std::size_t((bits >> (34 - 6 * k)) & 0x3F)];
            postalCode += value >= 0 ? char(value) : ' ';
        }
        postalCode.erase(postalCode.find_last_not_of(' ') + 1);
    }
    const char gs = 0x1D;
    return postalCode + gs + threeDigits((bits >> 40) & 0x3FF) + gs + threeDigits((bits >> 50) & 0x3FF) + gs;
}
} // namespace

std::string messageText(const Message& message)
{
    if (message.mode == 2 || message.mode == 3)
    {
        std::string text = CharacterReader().read(message.secondary);
        // "[)>" RS "01" GS and a two-digit version.
        static const std::string header = "[)>\x1E"
                                          "01\x1D";
        const std::size_t at =
            text.compare(0, header.size(), header) == 0 && text.size() >= header.size() + 2 ? header.size() + 2 : 0;
        return text.insert(at, carrierFields(message));
    }
    std::vector<int> data(message.primary.begin() + 1, message.primary.end());
    data.insert(data.end(), message.secondary.begin(), message.secondary.end());
    return CharacterReader().read(data);
}
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
