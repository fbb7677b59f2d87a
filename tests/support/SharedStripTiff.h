// A small TIFF whose many pages all decode from one strip: the file that
// shows an import's work budget (the imaging tests and the service tests).
#pragma once

#include <cstdint>
#include <cstring>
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

/// A bitonal TIFF of `pages` directories that all name one Group 4 strip of
/// a white side x side page (side a multiple of 8).
inline std::vector<std::uint8_t> sharedStripTiff(std::size_t pages, std::uint32_t side)
{
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Each row of a white page below a white row is one code, "1"; then the end of the data.
    out.insert(out.end(), side / 8, 0xFF);
    out.insert(out.end(), {0x00, 0x10, 0x01});
    const std::uint32_t stripBytes = side / 8 + 3;
    if (out.size() % 2)
        out.push_back(0);
    const std::uint32_t fields[][3] = {{256, 4, side}, {257, 4, side}, {258, 3, 1},    {259, 3, 4},         {262, 3, 0},
                                       {273, 4, 8},    {277, 3, 1},    {278, 4, side}, {279, 4, stripBytes}};
    std::size_t linkAt = 4;
    for (std::size_t page = 0; page < pages; ++page)
    {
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
    return out;
}
} // namespace crafted
