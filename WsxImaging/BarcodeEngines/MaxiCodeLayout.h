// The geometry of a MaxiCode symbol: 33 rows of hexagonal modules (30 in the
// even rows, 29 in the odd rows, which stand half a module to the right)
// around a bullseye of three dark rings, the bit each of the 884 modules
// carries, and the orientation pattern of six groups of three modules about
// the bullseye.
#pragma once

#include <array>
#include <cstdint>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
constexpr int kRows = 33;
constexpr int kColumns = 30;
constexpr int kCodewords = 144;

/// What a place of the 33 x 30 grid holds besides a data bit.
enum ModuleRole : int
{
    kNoModule = -1,         ///< inside the bullseye, or column 29 of an odd row
    kDarkOrientation = -2,  ///< a dark module of the orientation pattern
    kLightOrientation = -3, ///< a light module of the orientation pattern
    kFiller = -4,           ///< the two unused modules at the top right
};

/// The bit the module at (`row`, `column`) carries, 0 being the most
/// significant bit of the first codeword and 863 the least significant bit
/// of the last, or its ModuleRole.
int moduleBit(int row, int column);

/// The modules of one symbol, dark or light, row by row.
class ModuleGrid
{
public:
    bool dark(int row, int column) const { return m_Dark[std::size_t(row * kColumns + column)] != 0; }
    void setDark(int row, int column, bool dark) { m_Dark[std::size_t(row * kColumns + column)] = dark; }

private:
    std::array<std::uint8_t, kRows * kColumns> m_Dark{};
};

/// A place in the symbol's own plane, in module widths (the distance between
/// the centres of two neighbours in a row), from the centre of the bullseye,
/// y pointing down the rows.
struct SymbolPoint
{
    double x = 0;
    double y = 0;
};

/// The centre of the module at (`row`, `column`); rows lie sqrt(3)/2 apart.
SymbolPoint moduleCentre(int row, int column);

/// The radii of the bullseye's circles in module widths, from the inside
/// out: the light centre, then the inner and outer edges of each dark ring.
constexpr double kBullseyeRadii[6] = {0.585, 1.375, 2.165, 2.955, 3.745, 4.535};

/// The corners of the area the modules cover (top left, top right, bottom
/// right, bottom left), in the symbol's plane.
std::array<SymbolPoint, 4> symbolCorners();
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
