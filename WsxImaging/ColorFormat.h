// The colour format of an image as the library reports it: photometric
// interpretation, bits per component and components.
#pragma once

#include "WsxImaging/ImagingApi.h"

#include <cstdint>

namespace wsximaging
{
class WSX_IMAGING_API ColorFormat
{
public:
    /// Three zeros.
    ColorFormat() = default;
    ColorFormat(std::int32_t photometric, std::int32_t bitsPerComponent, std::int32_t components)
        : photometric(photometric), bitsPerComponent(bitsPerComponent), components(components)
    {
    }

    /// Equal when all three members are equal.
    virtual bool operator==(const ColorFormat& other) const;
    bool operator!=(const ColorFormat& other) const { return !(*this == other); }

    /// True for a bitonal format: photometric 0 or 1, 1 bit, 1 component.
    bool isBitonal() const;
    /// True for a palette format (photometric 3), whatever its bits.
    bool isIndexed() const { return photometric == PhotometricPalette; }

    // Photometric values the library makes (1 is read as grey too).
    static constexpr std::int32_t PhotometricMinIsWhite = 0;
    static constexpr std::int32_t PhotometricMinIsBlack = 1;
    static constexpr std::int32_t PhotometricPalette = 3;
    static constexpr std::int32_t PhotometricRGB = 4;

    /// 0 grey (bitonal too), 3 indexed colour, 4 RGB.
    std::int32_t photometric = 0;
    /// 1 or 8.
    std::int32_t bitsPerComponent = 0;
    /// Components of the colour space (an alpha channel is not counted).
    std::int32_t components = 0;
};
} // namespace wsximaging
