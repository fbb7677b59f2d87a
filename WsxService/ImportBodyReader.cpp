#include "WsxService/ImportBodyReader.h"

#include "InternalCommon/ProcessorFeatures.h"

#include <cpprest/json.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef WSX_AVX2_LOOPS
#include <immintrin.h>
#endif

namespace wsxcommunication
{
namespace
{
constexpr std::size_t kChunk = 1 << 16;
constexpr int kEnd = -1;
constexpr int kMaxDepth = 128;
// Longer keys are none of ours and are not kept.
constexpr std::size_t kMaxKey = 64;

enum class Kind
{
    Object,
    Array,
    String,
    Number,
    True,
    False,
    Null
};

using Append = ImportBodyReader::Append;

#ifdef WSX_AVX2_LOOPS
// plainRunEnd's answer for runs of 32 characters at a time; returns where the
// first special character is, or the start of the last 31 or fewer.
__attribute__((target("avx2"))) std::size_t plainRunEndAvx2(const char* data, std::size_t at, std::size_t end)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i lastControl = _mm256_set1_epi8(0x1F);
    while (end - at >= 32)
    {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        // A byte is a control character when the unsigned maximum of it and 0x1F is 0x1F.
        const __m256i special =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(text, quote), _mm256_cmpeq_epi8(text, backslash)),
                            _mm256_cmpeq_epi8(_mm256_max_epu8(text, lastControl), lastControl));
        const auto found = static_cast<unsigned>(_mm256_movemask_epi8(special));
        if (found != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(found));
        at += 32;
    }
    return at;
}
#endif

// Where the run of characters from `at` that a JSON string holds as they are
// (no quote, backslash or control character) ends. Eight characters are
// tested at a time (32 where the processor can): a base64 document is one
// such run of megabytes.
std::size_t plainRunEnd(const char* data, std::size_t at, std::size_t end)
{
#ifdef WSX_AVX2_LOOPS
    if (useAvx2())
    {
        at = plainRunEndAvx2(data, at, end);
        if (end - at >= 32)
            return at;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - at >= 8)
    {
        std::uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        // A byte of zero in `x` shows as its high bit in (x - ones) & ~x; a
        // byte below 0x20 in `word` likewise in (word - 0x20 ones) & ~word.
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t special =
            (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word)) & highs;
        if (special)
            break;
        at += sizeof word;
    }
    for (; at < end; ++at)
    {
        const unsigned char c = static_cast<unsigned char>(data[at]);
        if (c == '"' || c == '\\' || c < 0x20)
            break;
    }
    return at;
}

// A JSON reader over the body stream that keeps nothing but the current
// chunk, or over a body held whole in memory. Errors carry the JSON library's texts and positions (a line, and a
// column counting the characters read on it).
class BodyParser
{
public:
    explicit BodyParser(const ImportBodyReader::Source& source) : m_Source(&source), m_Buffer(kChunk) {}
    explicit BodyParser(std::string_view body) : m_Data(body.data()), m_End(body.size()) {}

    bool read(const Append& append)
    {
        m_Append = &append;
        const Kind kind = parseValue(0, true);
        skipWhitespace();
        if (getChar() != kEnd)
            syntaxError(m_Column, "Malformed token");
        if (kind == Kind::Null)
            throw web::json::json_exception("not a string"); // null reads as an empty object
        if (kind != Kind::Object)
            throw web::json::json_exception("not an object");
        if (!m_FileDataIsString)
            throw web::json::json_exception("not a string");
        if (m_PageSplittingSeen && !m_PageSplittingIsBool)
            throw web::json::json_exception("not a boolean");
        return m_PageSplitting;
    }

private:
    int peekChar()
    {
        if (m_Pos == m_End)
        {
            if (!m_Source)
                return kEnd;
            m_End = (*m_Source)(m_Buffer.data(), m_Buffer.size());
            m_Data = m_Buffer.data();
            m_Pos = 0;
            if (m_End == 0)
                return kEnd;
        }
        return static_cast<unsigned char>(m_Data[m_Pos]);
    }

    int getChar()
    {
        const int c = peekChar();
        if (c == kEnd)
            return c;
        ++m_Pos;
        if (c == '\n')
        {
            // As the JSON library counts: the first line's columns start at 1, later ones at 0.
            ++m_Line;
            m_Column = 0;
        }
        else
        {
            ++m_Column;
        }
        return c;
    }

    void skipWhitespace()
    {
        for (int c = peekChar(); c == ' ' || c == '\t' || c == '\r' || c == '\n'; c = peekChar())
            getChar();
    }

    [[noreturn]] void syntaxError(std::size_t column, const char* what) const { syntaxError(m_Line, column, what); }

    // Errors name where the token began.
    [[noreturn]] static void syntaxError(std::size_t line, std::size_t column, const char* what)
    {
        const std::string text =
            "* Line " + std::to_string(line) + ", Column " + std::to_string(column) + " Syntax error: " + what;
        throw web::json::json_exception(text.c_str());
    }

    static bool startsToken(int c)
    {
        return (c > 0 && std::strchr("{}[],:\"tfn-", c) != nullptr) || (c >= '0' && c <= '9');
    }

    // A character where structure was expected: a token of the wrong kind
    // breaks the literal, anything else is no token at all.
    [[noreturn]] void unexpected(int c, const char* literal) const
    {
        syntaxError(m_Column, c == kEnd || startsToken(c) ? literal : "Malformed token");
    }

    Kind parseValue(int depth, bool topLevel = false)
    {
        skipWhitespace();
        const int c = getChar();
        const std::size_t column = m_Column;
        switch (c)
        {
        case '{':
            return parseObject(depth + 1, topLevel);
        case '[':
            return parseArray(depth + 1);
        case '"':
            parseString(column, nullptr, nullptr);
            return Kind::String;
        case 't':
            parseLiteral(column, "rue");
            return Kind::True;
        case 'f':
            parseLiteral(column, "alse");
            return Kind::False;
        case 'n':
            parseLiteral(column, "ull");
            return Kind::Null;
        default:
            break;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
        {
            for (int next = peekChar(); next > 0 && std::strchr("0123456789+-.eE", next); next = peekChar())
                getChar();
            return Kind::Number;
        }
        syntaxError(column, "Malformed token");
    }

    void parseLiteral(std::size_t column, const char* rest)
    {
        const std::size_t line = m_Line;
        for (; *rest; ++rest)
            if (getChar() != *rest)
                syntaxError(line, column, "Malformed literal");
    }

    void checkDepth(int depth, std::size_t column) const
    {
        if (depth > kMaxDepth)
            syntaxError(column, "Nesting too deep");
    }

    Kind parseObject(int depth, bool topLevel)
    {
        checkDepth(depth, m_Column);
        skipWhitespace();
        if (peekChar() == '}')
        {
            getChar();
            return Kind::Object;
        }
        for (;;)
        {
            skipWhitespace();
            int c = getChar();
            if (c != '"')
                unexpected(c, "Malformed object literal");
            std::string key;
            bool keyTooLong = false;
            parseString(m_Column, &key, &keyTooLong);
            skipWhitespace();
            c = getChar();
            if (c != ':')
                unexpected(c, "Malformed object literal");

            // Of keys given twice, the first counts, as with the JSON library.
            if (topLevel && !keyTooLong && key == "FileData" && !m_FileDataSeen)
                parseFileData(depth);
            else if (topLevel && !keyTooLong && key == "PageSplitting" && !m_PageSplittingSeen)
            {
                const Kind kind = parseValue(depth);
                m_PageSplittingSeen = true;
                m_PageSplittingIsBool = kind == Kind::True || kind == Kind::False;
                m_PageSplitting = kind == Kind::True;
            }
            else
                parseValue(depth);

            skipWhitespace();
            c = getChar();
            if (c == '}')
                return Kind::Object;
            if (c != ',')
                unexpected(c, "Malformed object literal");
        }
    }

    void parseFileData(int depth)
    {
        m_FileDataSeen = true;
        skipWhitespace();
        if (peekChar() != '"')
        {
            m_FileDataIsString = false;
            parseValue(depth);
            return;
        }
        getChar();
        const std::size_t column = m_Column;
        parseString(column, nullptr, nullptr, m_Append);
        m_FileDataIsString = true;
    }

    Kind parseArray(int depth)
    {
        checkDepth(depth, m_Column);
        skipWhitespace();
        if (peekChar() == ']')
        {
            getChar();
            return Kind::Array;
        }
        for (;;)
        {
            parseValue(depth);
            skipWhitespace();
            const int c = getChar();
            if (c == ']')
                return Kind::Array;
            if (c != ',')
                unexpected(c, "Malformed array literal");
        }
    }

    // The rest of a string whose opening quote was read at `column`: into
    // `capture` (up to kMaxKey characters), to `append`, or nowhere.
    void parseString(std::size_t column, std::string* capture, bool* tooLong, const Append* append = nullptr)
    {
        const std::size_t line = m_Line;
        auto emit = [&](const char* text, std::size_t size) {
            if (append)
                (*append)(text, size);
            if (capture)
            {
                if (capture->size() + size > kMaxKey)
                    *tooLong = true;
                else
                    capture->append(text, size);
            }
        };
        for (;;)
        {
            if (peekChar() == kEnd)
                syntaxError(line, column, "Malformed string literal");
            // Plain characters go on as one run straight from the buffer.
            const std::size_t run = plainRunEnd(m_Data, m_Pos, m_End);
            if (run > m_Pos)
            {
                emit(m_Data + m_Pos, run - m_Pos);
                m_Column += run - m_Pos;
                m_Pos = run;
                continue;
            }
            const int c = getChar();
            if (c == '"')
                return;
            if (c != '\\')
                syntaxError(line, column, "Malformed string literal");
            const int escaped = getChar();
            char plain = 0;
            switch (escaped)
            {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
            {
                const std::string utf8 = readCodePoint(line, column);
                emit(utf8.data(), utf8.size());
                continue;
            }
            default:
                syntaxError(line, column, "Malformed string literal");
            }
            emit(&plain, 1);
        }
    }

    unsigned readHex4(std::size_t line, std::size_t column)
    {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int c = getChar();
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                syntaxError(line, column, "Malformed string literal");
        }
        return value;
    }

    // The UTF-8 form of a \u escape (and of its low surrogate, when it is a high one).
    std::string readCodePoint(std::size_t line, std::size_t column)
    {
        unsigned code = readHex4(line, column);
        if (code >= 0xD800 && code <= 0xDBFF)
        {
            if (getChar() != '\\' || getChar() != 'u')
                syntaxError(line, column, "Malformed string literal");
            const unsigned low = readHex4(line, column);
            if (low < 0xDC00 || low > 0xDFFF)
                syntaxError(line, column, "Malformed string literal");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        std::string out;
        if (code < 0x80)
            out.push_back(static_cast<char>(code));
        else if (code < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        return out;
    }

    // The stream, or none for a body held whole.
    const ImportBodyReader::Source* m_Source = nullptr;
    const Append* m_Append = nullptr;
    std::vector<char> m_Buffer;
    // The characters at hand: the stream's chunk in m_Buffer, or the whole body.
    const char* m_Data = nullptr;
    std::size_t m_Pos = 0;
    std::size_t m_End = 0;
    std::size_t m_Line = 1;
    std::size_t m_Column = 1;
    bool m_FileDataSeen = false;
    bool m_FileDataIsString = false;
    bool m_PageSplittingSeen = false;
    bool m_PageSplittingIsBool = false;
    bool m_PageSplitting = false;
};
} // namespace

bool ImportBodyReader::read(const Source& source, const Append& append)
{
    BodyParser parser(source);
    return parser.read(append);
}

bool ImportBodyReader::read(std::string_view body, const Append& append)
{
    BodyParser parser(body);
    return parser.read(append);
}
} // namespace wsxcommunication
