#include "WsxService/Tasks/DataUrlDecoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace
{
const std::string kMarker = "base64,";
constexpr std::size_t kWriteSize = 1 << 16;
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
    m_Pending.reserve(kWriteSize);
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
    const auto& table = decodingTable();
    std::size_t at = 0;
    while (at < size)
    {
        if (m_GroupSize == 0 && m_Padding == 0 && !m_Ended && size - at >= 4)
        {
            // Whole groups of four plain characters go straight to the output;
            // padding, a bad character and split groups take the careful road.
            const std::size_t room = std::max<std::size_t>((kWriteSize - m_Pending.size()) / 3, 1);
            const std::size_t groups = std::min((size - at) / 4, room);
            const std::size_t start = m_Pending.size();
            m_Pending.resize(start + groups * 3);
            char* out = m_Pending.data() + start;
            std::size_t done = 0;
            for (; done < groups; ++done, at += 4, out += 3)
            {
                const unsigned char a = table[static_cast<unsigned char>(text[at])];
                const unsigned char b = table[static_cast<unsigned char>(text[at + 1])];
                const unsigned char c = table[static_cast<unsigned char>(text[at + 2])];
                const unsigned char d = table[static_cast<unsigned char>(text[at + 3])];
                if ((a | b | c | d) >= 64)
                    break;
                out[0] = static_cast<char>((a << 2) | (b >> 4));
                out[1] = static_cast<char>((b << 4) | (c >> 2));
                out[2] = static_cast<char>((c << 6) | d);
            }
            m_Pending.resize(start + done * 3);
            if (m_Pending.size() >= kWriteSize)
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
    m_Pending.push_back(static_cast<char>(byte));
    if (m_Pending.size() >= kWriteSize)
        flush();
}

void DataUrlDecoder::flush()
{
    m_File.write(m_Pending.data(), static_cast<std::streamsize>(m_Pending.size()));
    m_Pending.clear();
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
