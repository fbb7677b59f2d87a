#include "WsxImaging/BarcodeEngines/MaxiCodeSampler.h"

#include "WsxImaging/BarcodeEngines/MaxiCodePixels.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
namespace
{
struct Module
{
    int row;
    int column;
    SymbolPoint centre;
    double distance; // from the bullseye's centre, module widths
};

// Every data module, nearest the bullseye first, and the orientation pattern.
struct Modules
{
    std::vector<Module> data;
    std::vector<Module> darkOrientation;
    std::vector<Module> lightOrientation;
};

const Modules& layout()
{
    static const Modules m = [] {
        Modules out;
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column)
            {
                const int bit = moduleBit(row, column);
                const SymbolPoint p = moduleCentre(row, column);
                const Module module{row, column, p, std::hypot(p.x, p.y)};
                if (bit >= 0)
                    out.data.push_back(module);
                else if (bit == kDarkOrientation)
                    out.darkOrientation.push_back(module);
                else if (bit == kLightOrientation)
                    out.lightOrientation.push_back(module);
            }
        std::sort(out.data.begin(), out.data.end(),
                  [](const Module& a, const Module& b) { return a.distance < b.distance; });
        return out;
    }();
    return m;
}

double greyOf(const platform::ImageView& page, const Placement& placement, const SymbolPoint& p)
{
    return greyAt(page, placement.pageX(p), placement.pageY(p));
}

// The bullseye's shape turned by `angle` (radians, clockwise on the page).
Placement turned(const Bullseye& bullseye, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double* a = bullseye.shape;
    Placement placement;
    placement.originX = bullseye.x, placement.originY = bullseye.y;
    // shape * [c -s; s c]
    placement.m[0] = a[0] * c + a[1] * s, placement.m[1] = -a[0] * s + a[1] * c;
    placement.m[2] = a[1] * c + a[2] * s, placement.m[3] = -a[1] * s + a[2] * c;
    return placement;
}

// How much lighter the light orientation modules are than the dark ones.
double orientationMatch(const platform::ImageView& page, const Placement& placement)
{
    double dark = 0, light = 0;
    for (const Module& m : layout().darkOrientation)
        dark += greyOf(page, placement, m.centre);
    for (const Module& m : layout().lightOrientation)
        light += greyOf(page, placement, m.centre);
    return light / double(layout().lightOrientation.size()) - dark / double(layout().darkOrientation.size());
}

// How clearly the data modules within `radius` of the bullseye fall on dark
// or light: the sum of their distances from the threshold.
double gridContrast(const platform::ImageView& page, const Placement& placement, double threshold, double radius)
{
    double sum = 0;
    for (const Module& m : layout().data)
    {
        if (m.distance > radius)
            break;
        sum += std::fabs(greyOf(page, placement, m.centre) - threshold);
    }
    return sum;
}

// Moves each of the six parameters of `placement` by shrinking steps while
// that sharpens the grid within `radius`. The centre stays within a third of
// a module of the bullseye's and the map within 6 % of `start`: the data
// modules alone would let the grid slide by whole modules.
void fit(const platform::ImageView& page, Placement& placement, const Placement& start, double threshold,
         double radius, double module)
{
    double best = gridContrast(page, placement, threshold, radius);
    double shift = 0.1 * module, stretch = 0.01 * module;
    auto allowed = [&](int parameter, double value) {
        if (parameter == 0)
            return std::fabs(value - start.originX) <= module / 3;
        if (parameter == 1)
            return std::fabs(value - start.originY) <= module / 3;
        return std::fabs(value - start.m[parameter - 2]) <= 0.06 * module;
    };
    for (int round = 0; round < 6; ++round)
    {
        bool moved = true;
        for (int pass = 0; pass < 12 && moved; ++pass)
        {
            moved = false;
            for (int parameter = 0; parameter < 6; ++parameter)
            {
                double* value = parameter == 0 ? &placement.originX
                                : parameter == 1 ? &placement.originY
                                                 : &placement.m[parameter - 2];
                const double step = parameter < 2 ? shift : stretch;
                for (double direction : {1.0, -1.0})
                {
                    const double kept = *value;
                    if (!allowed(parameter, kept + direction * step))
                        continue;
                    *value = kept + direction * step;
                    const double score = gridContrast(page, placement, threshold, radius);
                    if (score > best)
                    {
                        best = score, moved = true;
                        break;
                    }
                    *value = kept;
                }
            }
        }
        shift /= 2, stretch /= 2;
    }
}

// The modules read at their centres, each against the middle of the dark
// and the light modules about it (within 6 module widths), so that shading
// across the symbol does not tip them.
ModuleGrid readModules(const platform::ImageView& page, const Placement& placement, double threshold)
{
    const Modules& all = layout();
    std::vector<const Module*> places;
    for (const Module& m : all.data)
        places.push_back(&m);
    for (const Module& m : all.darkOrientation)
        places.push_back(&m);
    for (const Module& m : all.lightOrientation)
        places.push_back(&m);
    std::vector<double> grey(places.size());
    for (std::size_t i = 0; i < places.size(); ++i)
        grey[i] = greyOf(page, placement, places[i]->centre);
    ModuleGrid grid;
    for (std::size_t i = 0; i < places.size(); ++i)
    {
        double dark = 0, light = 0;
        int darkCount = 0, lightCount = 0;
        for (std::size_t k = 0; k < places.size(); ++k)
        {
            const double dx = places[k]->centre.x - places[i]->centre.x;
            const double dy = places[k]->centre.y - places[i]->centre.y;
            if (dx * dx + dy * dy > 36)
                continue;
            if (grey[k] < threshold)
                dark += grey[k], ++darkCount;
            else
                light += grey[k], ++lightCount;
        }
        const double local =
            darkCount >= 3 && lightCount >= 3 ? (dark / darkCount + light / lightCount) / 2 : threshold;
        grid.setDark(places[i]->row, places[i]->column, grey[i] < local);
    }
    return grid;
}
} // namespace

std::vector<SampledSymbol> sampleSymbol(const platform::ImageView& page, const Bullseye& bullseye, int turns)
{
    const double contrast = bullseye.light - bullseye.dark;
    const double threshold = (bullseye.light + bullseye.dark) / 2;
    // The orientation pattern at every turn, two degrees apart.
    constexpr int kSteps = 180;
    std::vector<double> match(kSteps);
    for (int i = 0; i < kSteps; ++i)
        match[std::size_t(i)] = orientationMatch(page, turned(bullseye, 2 * M_PI * i / kSteps));
    // The best turns: peaks of the match, at least 20 degrees apart.
    std::vector<int> peaks;
    for (int i = 0; i < kSteps; ++i)
    {
        const double v = match[std::size_t(i)];
        if (v < 0.25 * contrast)
            continue;
        bool peak = true;
        for (int d = -5; d <= 5 && peak; ++d)
        {
            const double w = match[std::size_t((i + d + kSteps) % kSteps)];
            peak = d == 0 || w < v || (w == v && d > 0);
        }
        if (peak)
            peaks.push_back(i);
    }
    std::sort(peaks.begin(), peaks.end(), [&](int a, int b) { return match[std::size_t(a)] > match[std::size_t(b)]; });
    if (int(peaks.size()) > turns)
        peaks.resize(std::size_t(turns));

    std::vector<SampledSymbol> symbols;
    for (int peak : peaks)
    {
        // A quarter of a degree about the peak.
        double bestAngle = 2 * M_PI * peak / kSteps, bestMatch = match[std::size_t(peak)];
        for (int k = -8; k <= 8; ++k)
        {
            const double angle = 2 * M_PI * peak / kSteps + k * M_PI / 720;
            const double v = orientationMatch(page, turned(bullseye, angle));
            if (v > bestMatch)
                bestMatch = v, bestAngle = angle;
        }
        SampledSymbol symbol;
        symbol.placement = turned(bullseye, bestAngle);
        // Near modules first, where the bullseye's measure holds best.
        const Placement start = symbol.placement;
        fit(page, symbol.placement, start, threshold, 10, bullseye.moduleWidth);
        fit(page, symbol.placement, start, threshold, 100, bullseye.moduleWidth);
        symbol.modules = readModules(page, symbol.placement, threshold);
        symbols.push_back(symbol);
    }
    return symbols;
}
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
