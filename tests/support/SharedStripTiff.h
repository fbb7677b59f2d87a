// Small bitonal TIFF files written byte by byte: one whose many pages all
// decode from one strip, the file that shows an import's work budget, and
// pages of their own strips, damaged ones among them (the imaging tests and
// the service tests).
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace crafted
{
inline void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

/// The Group 4 strip of a white side x side page (side a multiple of 8):
/// each row below a white row is one code, "1"; then the end of the data.
inline std::vector<std::uint8_t> whiteGroup4Strip(std::uint32_t side)
{
    std::vector<std::uint8_t> strip(side / 8, 0xFF);
    strip.insert(strip.end(), {0x00, 0x10, 0x01});
    return strip;
}

/// Appends one directory per page of a bitonal side x side page whose one
/// Group 4 strip lies at `strips[page]` (offset, length), linked from the
/// header on.
inline void appendGroup4Directories(std::vector<std::uint8_t>& out, std::uint32_t side,
                                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& strips)
{
    std::size_t linkAt = 4;
    for (const auto& [offset, length] : strips)
    {
        if (out.size() % 2)
            out.push_back(0);
        const std::uint32_t fields[][3] = {{256, 4, side}, {257, 4, side}, {258, 3, 1},
                                           {259, 3, 4},    {262, 3, 0},    {273, 4, offset},
                                           {277, 3, 1},    {278, 4, side}, {279, 4, length}};
        const auto at = static_cast<std::uint32_t>(out.size());
        std::memcpy(&out[linkAt], &at, 4);
        put16(out, 9);
        for (const auto& field : fields)
        {
            put16(out, field[0]);
            put16(out, field[1]);
            put32(out, 1);
            if (field[1] == 3)
                put16(out, field[2]), put16(out, 0);
            else
                put32(out, field[2]);
        }
        linkAt = out.size();
        put32(out, 0);
    }
}

/// A bitonal TIFF of `pages` directories that all name one Group 4 strip of
/// a white side x side page (side a multiple of 8).
inline std::vector<std::uint8_t> sharedStripTiff(std::size_t pages, std::uint32_t side)
{
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> strip = whiteGroup4Strip(side);
    out.insert(out.end(), strip.begin(), strip.end());
    appendGroup4Directories(
        out, side,
        std::vector<std::pair<std::uint32_t, std::uint32_t>>(pages, {8u, static_cast<std::uint32_t>(strip.size())}));
    return out;
}

/// A bitonal TIFF of one side x side page per entry of `strips`, each page's
/// one Group 4 strip that entry (a damaged page: a strip that is no Group 4
/// data of its size).
inline std::vector<std::uint8_t> group4Tiff(const std::vector<std::vector<std::uint8_t>>& strips, std::uint32_t side)
{
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;
    for (const auto& strip : strips)
    {
        placed.emplace_back(static_cast<std::uint32_t>(out.size()), static_cast<std::uint32_t>(strip.size()));
        out.insert(out.end(), strip.begin(), strip.end());
    }
    appendGroup4Directories(out, side, placed);
    return out;
}
} // namespace crafted
