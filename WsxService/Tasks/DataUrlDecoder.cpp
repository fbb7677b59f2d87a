#include "WsxService/Tasks/DataUrlDecoder.h"

#include "InternalCommon/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#ifdef WSX_AVX2_LOOPS
#include <immintrin.h>
#endif

namespace
{
const std::string kMarker = "base64,";
// Decoded bytes are written in blocks of about 64 KiB; the block's buffer
// has room beyond them for the last wide store of a run of groups.
constexpr std::size_t kPendingSlack = 32;
constexpr std::size_t kWriteSize = (std::size_t{1} << 16) - kPendingSlack;
constexpr unsigned char kInvalid = 255;
constexpr unsigned char kPad = 254;

// The standard alphabet; '=' pads.
const std::array<unsigned char, 256>& decodingTable()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> values{};
        values.fill(kInvalid);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(alphabet[i])] = i;
        values['='] = kPad;
        return values;
    }();
    return table;
}

// Decodes up to `groups` groups of four alphabet characters from `text` into
// three bytes each at `out`, and returns how many it decoded: it stops before
// the first group that holds anything else ('=' or a stray character), which
// the careful road then reads.
std::size_t decodePlainGroupsScalar(const char* text, std::size_t groups, unsigned char* out)
{
    const auto& table = decodingTable();
    std::size_t done = 0;
    for (; done < groups; ++done, text += 4, out += 3)
    {
        const unsigned char a = table[static_cast<unsigned char>(text[0])];
        const unsigned char b = table[static_cast<unsigned char>(text[1])];
        const unsigned char c = table[static_cast<unsigned char>(text[2])];
        const unsigned char d = table[static_cast<unsigned char>(text[3])];
        if ((a | b | c | d) >= 64)
            break;
        out[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
        out[1] = static_cast<unsigned char>((b << 4) | (c >> 2));
        out[2] = static_cast<unsigned char>((c << 6) | d);
    }
    return done;
}

#ifdef WSX_AVX2_LOOPS
// 32 characters (eight groups) at a time into 24 bytes, with a store of 32:
// `out` must have 8 bytes of room beyond what is decoded. Returns the blocks
// of 32 decoded; stops before a block holding any character outside the
// alphabet. The character classes come from the high and the low nibble of
// each byte through two small tables (a byte is in the alphabet when its two
// class bits share nothing), and the offset that maps a character to its
// value from the high nibble, '/' apart.
__attribute__((target("avx2"))) std::size_t decodePlainBlocksAvx2(const char* text, std::size_t blocks,
                                                                  unsigned char* out)
{
    const __m256i lowClasses = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                                0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highClasses = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                                 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    // Six-bit values to 24-bit groups, then the groups' bytes in order.
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
    const __m256i quadWeights = _mm256_set1_epi32(0x00011000);
    const __m256i byteOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                               10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i laneOrder = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t done = 0;
    for (; done < blocks; ++done, text += 32, out += 24)
    {
        const __m256i characters = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi32(characters, 4), slash);
        const __m256i lowNibbles = _mm256_and_si256(characters, slash);
        const __m256i high = _mm256_shuffle_epi8(highClasses, highNibbles);
        const __m256i low = _mm256_shuffle_epi8(lowClasses, lowNibbles);
        if (!_mm256_testz_si256(low, high))
            break;
        const __m256i isSlash = _mm256_cmpeq_epi8(characters, slash);
        const __m256i offset = _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, highNibbles));
        const __m256i values = _mm256_add_epi8(characters, offset);
        const __m256i pairs = _mm256_maddubs_epi16(values, pairWeights);
        const __m256i groups = _mm256_madd_epi16(pairs, quadWeights);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, byteOrder), laneOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return done;
}
#endif

// decodePlainGroupsScalar's result, 32 characters at a time where the
// processor can; `out` must have 8 bytes of room beyond what is decoded.
std::size_t decodePlainGroups(const char* text, std::size_t groups, unsigned char* out)
{
    std::size_t done = 0;
#ifdef WSX_AVX2_LOOPS
    if (useAvx2())
        done = decodePlainBlocksAvx2(text, groups / 8, out) * 8;
#endif
    return done + decodePlainGroupsScalar(text + done * 4, groups - done, out + done * 3);
}

// The texts of the base64 conversion the web API has always answered with.
[[noreturn]] void invalidCharacter()
{
    throw std::runtime_error("invalid character found in base64 string");
}
[[noreturn]] void invalidPadding()
{
    throw std::runtime_error("invalid padding character found in base64 string");
}
[[noreturn]] void unableToWrite()
{
    throw std::runtime_error("Unable to write imported file");
}
} // namespace

DataUrlDecoder::DataUrlDecoder(const std::string& path) : m_File(path, std::ios::binary | std::ios::trunc)
{
    if (!m_File)
        unableToWrite();
    m_Pending.reset(new unsigned char[kWriteSize + kPendingSlack]);
}

void DataUrlDecoder::append(const char* text, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && !m_InBase64)
        takeHeaderCharacter(text[at++]);
    decodeBase64(text + at, size - at);
}

void DataUrlDecoder::decodeBase64(const char* text, std::size_t size)
{
    std::size_t at = 0;
    while (at < size)
    {
        if (m_GroupSize == 0 && m_Padding == 0 && !m_Ended && size - at >= 4)
        {
            // Whole groups of four plain characters go straight to the output;
            // padding, a bad character and split groups take the careful road.
            const std::size_t room = std::max<std::size_t>((kWriteSize - m_PendingSize) / 3, 1);
            const std::size_t groups = std::min((size - at) / 4, room);
            const std::size_t done = decodePlainGroups(text + at, groups, m_Pending.get() + m_PendingSize);
            at += done * 4;
            m_PendingSize += done * 3;
            if (m_PendingSize >= kWriteSize)
                flush();
            if (done == groups)
                continue;
        }
        decodeCharacter(text[at++]);
    }
}

void DataUrlDecoder::takeHeaderCharacter(char c)
{
    m_Header.push_back(c);
    if (m_Header.size() >= kMarker.size() &&
        m_Header.compare(m_Header.size() - kMarker.size(), kMarker.size(), kMarker) == 0)
    {
        m_InBase64 = true;
        return;
    }
    if (m_Header.size() >= kMaxHeader)
        // No marker near the start: the whole text is base64.
        decodeHeaderAsBase64();
}

void DataUrlDecoder::decodeHeaderAsBase64()
{
    m_InBase64 = true;
    std::string text;
    text.swap(m_Header);
    for (char kept : text)
        decodeCharacter(kept);
}

void DataUrlDecoder::decodeCharacter(char c)
{
    const unsigned char value = decodingTable()[static_cast<unsigned char>(c)];
    // Padding closes the text: only padding may follow the first '=', nothing
    // may follow its group, and a group holds at least two characters before it.
    if (m_Ended || (m_Padding > 0 && value != kPad))
        invalidPadding();
    if (value == kInvalid)
        invalidCharacter();
    if (value == kPad)
    {
        if (m_GroupSize < 2)
            invalidPadding();
        m_Group[m_GroupSize++] = 0;
        ++m_Padding;
        if (m_GroupSize < 4)
            return;
        put(static_cast<unsigned char>((m_Group[0] << 2) | (m_Group[1] >> 4)));
        if (m_Padding == 1)
            put(static_cast<unsigned char>((m_Group[1] << 4) | (m_Group[2] >> 2)));
        m_GroupSize = 0;
        m_Ended = true;
        return;
    }
    m_Group[m_GroupSize++] = value;
    if (m_GroupSize < 4)
        return;
    put(static_cast<unsigned char>((m_Group[0] << 2) | (m_Group[1] >> 4)));
    put(static_cast<unsigned char>((m_Group[1] << 4) | (m_Group[2] >> 2)));
    put(static_cast<unsigned char>((m_Group[2] << 6) | m_Group[3]));
    m_GroupSize = 0;
}

void DataUrlDecoder::put(unsigned char byte)
{
    m_Pending[m_PendingSize++] = byte;
    if (m_PendingSize >= kWriteSize)
        flush();
}

void DataUrlDecoder::flush()
{
    m_File.write(reinterpret_cast<const char*>(m_Pending.get()), static_cast<std::streamsize>(m_PendingSize));
    m_PendingSize = 0;
    if (!m_File)
        unableToWrite();
}

void DataUrlDecoder::finish()
{
    if (!m_InBase64)
        // No marker at all: the whole (short) text is base64.
        decodeHeaderAsBase64();
    if (m_GroupSize != 0)
        throw std::runtime_error("length of base64 string is not an even multiple of 4");
    flush();
    m_File.close();
    if (!m_File)
        unableToWrite();
}
