// Lays the MaxiCode module grid over a bullseye found on a page: the turn
// from the orientation pattern (six groups of three modules about the
// bullseye, which only one turn matches), then the grid fitted to the
// modules themselves (position, scale, stretch and turn refined until the
// module centres fall where the page is most clearly dark or light), then
// every module read against a threshold local to it.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeBullseye.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeLayout.h"

#include <vector>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
/// The affine map from the symbol's plane (module widths from the bullseye's
/// centre) to page pixels.
struct Placement
{
    double originX = 0;
    double originY = 0;
    double m[4] = {1, 0, 0, 1}; ///< [m0 m1; m2 m3]

    double pageX(const SymbolPoint& p) const { return originX + m[0] * p.x + m[1] * p.y; }
    double pageY(const SymbolPoint& p) const { return originY + m[2] * p.x + m[3] * p.y; }
};

struct SampledSymbol
{
    ModuleGrid modules;
    Placement placement;
};

/// The turns (radians, clockwise on the page) of a symbol about `bullseye`
/// that match the orientation pattern clearly, at most `turns` of them, the
/// best first.
std::vector<double> symbolTurns(const platform::ImageView& page, const Bullseye& bullseye, int turns = 2);

/// The modules of the symbol about `bullseye` with the grid laid at `turn`
/// and fitted to the page.
SampledSymbol sampleSymbol(const platform::ImageView& page, const Bullseye& bullseye, double turn);
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
