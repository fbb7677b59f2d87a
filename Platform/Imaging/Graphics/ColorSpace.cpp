#include "Platform/Imaging/Graphics/ColorSpace.h"

#include <stdexcept>

namespace platform
{
ColorSpace::ColorSpace(ColorSpaceModel model, std::vector<PaletteEntry> palette)
    : m_Model(model), m_Palette(std::move(palette))
{
}

ColorSpaceRef ColorSpace::createDeviceGray()
{
    static const ColorSpaceRef gray(new ColorSpace(ColorSpaceModel::Monochrome, {}));
    return gray;
}

ColorSpaceRef ColorSpace::createDeviceRGB()
{
    static const ColorSpaceRef rgb(new ColorSpace(ColorSpaceModel::RGB, {}));
    return rgb;
}

ColorSpaceRef ColorSpace::createIndexed(std::vector<PaletteEntry> palette)
{
    if (palette.empty() || palette.size() > 256)
        throw std::invalid_argument("An indexed colour space needs 1 to 256 palette entries");
    return ColorSpaceRef(new ColorSpace(ColorSpaceModel::Indexed, std::move(palette)));
}

bool ColorSpace::isBlackWhitePalette() const
{
    if (m_Model != ColorSpaceModel::Indexed || m_Palette.size() != 2)
        return false;
    const PaletteEntry black{0, 0, 0};
    const PaletteEntry white{255, 255, 255};
    return (m_Palette[0] == black && m_Palette[1] == white) || (m_Palette[0] == white && m_Palette[1] == black);
}

bool ColorSpace::isGrayPalette() const
{
    if (m_Model != ColorSpaceModel::Indexed)
        return false;
    for (const PaletteEntry& e : m_Palette)
        if (e.red != e.green || e.green != e.blue)
            return false;
    return true;
}
} // namespace platform
