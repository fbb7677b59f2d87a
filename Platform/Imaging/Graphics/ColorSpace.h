// Colour spaces of bitmaps: device grey, device RGB and indexed (a palette of
// RGB entries). A colour space is immutable and shared between bitmaps.
#pragma once

#include "WsxImaging/ImagingApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform
{
// Model numbers as the image model tests them: 0 monochrome, 1 RGB, 5 indexed.
enum class ColorSpaceModel : int
{
    Monochrome = 0,
    RGB = 1,
    Indexed = 5
};

struct PaletteEntry
{
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const PaletteEntry& other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

class ColorSpace;
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

class WSX_IMAGING_API ColorSpace
{
public:
    /// The shared device grey space (one component).
    static ColorSpaceRef createDeviceGray();
    /// The shared device RGB space (three components).
    static ColorSpaceRef createDeviceRGB();
    /// An indexed space over `palette` (1 to 256 entries); throws
    /// std::invalid_argument for an empty or longer palette.
    static ColorSpaceRef createIndexed(std::vector<PaletteEntry> palette);

    ColorSpaceModel getModel() const { return m_Model; }
    /// Components of a pixel's colour: 1 grey, 3 RGB, 1 indexed (the index).
    std::size_t getNumberOfComponents() const { return m_Model == ColorSpaceModel::RGB ? 3 : 1; }
    /// The palette of an indexed space; empty for the others.
    const std::vector<PaletteEntry>& getPalette() const { return m_Palette; }

    /// True for an indexed space whose palette is exactly black, white (in
    /// either order): such images carry no more than a bitonal one.
    bool isBlackWhitePalette() const;
    /// True for an indexed space whose every entry is a grey (red = green = blue).
    bool isGrayPalette() const;

private:
    ColorSpace(ColorSpaceModel model, std::vector<PaletteEntry> palette);

    ColorSpaceModel m_Model;
    std::vector<PaletteEntry> m_Palette;
};
} // namespace platform
