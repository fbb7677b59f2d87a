// TIFF LZW coding of one strip, as libtiff's decoder reads it: codes of 9
// to 12 bits, most significant bit first, a clear code at the start and
// whenever the table is full, the end-of-information code at the end.
//
// What libtiff's own encoder spends most of a colour page's storing on is
// finding a string in its table: a hash of about 9000 entries probed with
// a division, entry after entry. Here the table is a power of two probed
// linearly, and a new table is a new generation of the same memory rather
// than a cleared one, so that strips of a few kilobytes do not pay for
// clearing it. The codes are those libtiff's encoder writes, less its
// optional early clearing when the ratio drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform
{
class LzwEncoder
{
public:
    LzwEncoder();
    ~LzwEncoder();
    LzwEncoder(const LzwEncoder&) = delete;
    LzwEncoder& operator=(const LzwEncoder&) = delete;

    /// Codes `data` as one strip, appending the coded bytes to `out`.
    void encodeStrip(const std::uint8_t* data, std::size_t length, std::vector<std::uint8_t>& out);
    /// Codes two strips side by side, each as encodeStrip would: what one
    /// waits for in memory the other goes on with.
    void encodeStrips(const std::uint8_t* first, std::size_t firstLength, std::vector<std::uint8_t>& firstOut,
                      const std::uint8_t* second, std::size_t secondLength, std::vector<std::uint8_t>& secondOut);

private:
    struct Table;
    class Run;
    std::unique_ptr<Table> m_Tables[2];
};

/// TIFF's horizontal predictor on one row of 8-bit samples, `samplesPerPixel`
/// to a pixel: each sample less the same sample of the pixel before it.
void horizontalDifferences(const std::uint8_t* row, std::size_t pixels, std::size_t samplesPerPixel, std::uint8_t* out);
} // namespace platform
