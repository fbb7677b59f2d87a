#include "WsxImaging/BarcodeEngines/MaxiCodeSampler.h"

#include "WsxImaging/BarcodeEngines/MaxiCodePixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// The middle between the darkest and the lightest pixel about each place of
// the symbol's area (cells of about a module and a half, each with the two
// rings of cells about it), so that shading across the symbol tips no
// module. Cells whose neighbourhood holds less than half the bullseye's
// contrast (noise on a light patch) take the mean of their neighbours that
// have a value, or `fallback`.
class LocalThreshold
{
public:
    LocalThreshold(const platform::ImageView& page, double cx, double cy, double module, double minContrast,
                   double fallback)
    {
        m_Cell = std::max(3, int(std::lround(1.5 * module)));
        const double reach = 26 * module;
        m_X0 = std::max(0, int(cx - reach)), m_Y0 = std::max(0, int(cy - reach));
        const int x1 = std::min(int(page.width()), int(cx + reach) + 1);
        const int y1 = std::min(int(page.height()), int(cy + reach) + 1);
        m_Columns = std::max(1, (x1 - m_X0 + m_Cell - 1) / m_Cell);
        m_Rows = std::max(1, (y1 - m_Y0 + m_Cell - 1) / m_Cell);
        std::vector<int> low(std::size_t(m_Columns * m_Rows), 255), high(low.size(), 0);
        for (int y = m_Y0; y < y1; ++y)
        {
            const std::uint8_t* row = page.row(std::size_t(y));
            for (int x = m_X0; x < x1; ++x)
            {
                const int v = row[std::size_t(x) * page.pixStride()];
                const std::size_t cell = std::size_t(((y - m_Y0) / m_Cell) * m_Columns + (x - m_X0) / m_Cell);
                low[cell] = std::min(low[cell], v), high[cell] = std::max(high[cell], v);
            }
        }
        m_Values.assign(low.size(), -1);
        for (int r = 0; r < m_Rows; ++r)
            for (int c = 0; c < m_Columns; ++c)
            {
                int lo = 255, hi = 0;
                for (int dr = std::max(0, r - 2); dr <= std::min(m_Rows - 1, r + 2); ++dr)
                    for (int dc = std::max(0, c - 2); dc <= std::min(m_Columns - 1, c + 2); ++dc)
                        lo = std::min(lo, low[std::size_t(dr * m_Columns + dc)]),
                        hi = std::max(hi, high[std::size_t(dr * m_Columns + dc)]);
                if (hi - lo >= minContrast)
                    m_Values[std::size_t(r * m_Columns + c)] = (lo + hi) / 2.0;
            }
        for (int pass = 0; pass < 4; ++pass)
        {
            std::vector<double> next = m_Values;
            for (int r = 0; r < m_Rows; ++r)
                for (int c = 0; c < m_Columns; ++c)
                {
                    if (m_Values[std::size_t(r * m_Columns + c)] >= 0)
                        continue;
                    double sum = 0;
                    int count = 0;
                    for (int dr = std::max(0, r - 1); dr <= std::min(m_Rows - 1, r + 1); ++dr)
                        for (int dc = std::max(0, c - 1); dc <= std::min(m_Columns - 1, c + 1); ++dc)
                            if (m_Values[std::size_t(dr * m_Columns + dc)] >= 0)
                                sum += m_Values[std::size_t(dr * m_Columns + dc)], ++count;
                    if (count)
                        next[std::size_t(r * m_Columns + c)] = sum / count;
                }
            m_Values.swap(next);
        }
        for (double& value : m_Values)
            if (value < 0)
                value = fallback;
    }

    double at(double x, double y) const
    {
        const int c = std::clamp(int((x - m_X0) / m_Cell), 0, m_Columns - 1);
        const int r = std::clamp(int((y - m_Y0) / m_Cell), 0, m_Rows - 1);
        return m_Values[std::size_t(r * m_Columns + c)];
    }

private:
    int m_Cell = 1, m_X0 = 0, m_Y0 = 0, m_Columns = 1, m_Rows = 1;
    std::vector<double> m_Values;
};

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
double gridContrast(const platform::ImageView& page, const Placement& placement, const LocalThreshold& threshold,
                    double radius)
{
    double sum = 0;
    for (const Module& m : layout().data)
    {
        if (m.distance > radius)
            break;
        const double x = placement.pageX(m.centre), y = placement.pageY(m.centre);
        sum += std::fabs(greyAt(page, x, y) - threshold.at(x, y));
    }
    return sum;
}

// The symbol's two axes stretched apart: printers and scanners may scale
// across and along the rows a little differently. Tries stretches of up to
// 6 % in steps of 1 % on the modules within `radius`.
void stretchAxes(const platform::ImageView& page, Placement& placement, const LocalThreshold& threshold, double radius)
{
    const Placement start = placement;
    double best = -1;
    for (int i = -6; i <= 6; ++i)
        for (int j = -6; j <= 6; ++j)
        {
            Placement candidate = start;
            const double sx = 1 + 0.01 * i, sy = 1 + 0.01 * j;
            candidate.m[0] *= sx, candidate.m[2] *= sx, candidate.m[1] *= sy, candidate.m[3] *= sy;
            const double score = gridContrast(page, candidate, threshold, radius);
            if (score > best)
                best = score, placement = candidate;
        }
}

// Moves the six parameters of `placement` by shrinking steps, each time the
// move that sharpens the grid within `radius` most. The centre stays within
// a sixth of a module (and half a pixel) of the bullseye's and the map
// within 8 % of `start`: the data modules alone would let the grid slide by
// whole modules.
void fit(const platform::ImageView& page, Placement& placement, const Placement& start, const LocalThreshold& threshold,
         double radius, double module)
{
    double best = gridContrast(page, placement, threshold, radius);
    double shift = 0.1 * module, stretch = 0.01 * module;
    auto parameter = [](Placement& p, int index) -> double& {
        return index == 0 ? p.originX : index == 1 ? p.originY : p.m[index - 2];
    };
    auto allowed = [&](int index, double value) {
        const double from = parameter(const_cast<Placement&>(start), index);
        return std::fabs(value - from) <= (index < 2 ? 0.5 + module / 6 : 0.08 * module);
    };
    for (int round = 0; round < 5; ++round)
    {
        for (int pass = 0; pass < 16; ++pass)
        {
            Placement bestMove = placement;
            double bestScore = best;
            for (int index = 0; index < 6; ++index)
                for (double direction : {1.0, -1.0})
                {
                    Placement candidate = placement;
                    double& value = parameter(candidate, index);
                    value += direction * (index < 2 ? shift : stretch);
                    if (!allowed(index, value))
                        continue;
                    const double score = gridContrast(page, candidate, threshold, radius);
                    if (score > bestScore)
                        bestScore = score, bestMove = candidate;
                }
            if (bestScore <= best)
                break;
            best = bestScore, placement = bestMove;
        }
        shift /= 2, stretch /= 2;
    }
}

// The modules read at their centres, each against the middle of the dark
// and the light modules about it (within 6 module widths), so that shading
// across the symbol does not tip them.
ModuleGrid readModules(const platform::ImageView& page, const Placement& placement, const LocalThreshold& threshold)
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
    std::vector<bool> darkFirst(places.size());
    for (std::size_t i = 0; i < places.size(); ++i)
    {
        const double x = placement.pageX(places[i]->centre), y = placement.pageY(places[i]->centre);
        grey[i] = greyAt(page, x, y);
        darkFirst[i] = grey[i] < threshold.at(x, y);
    }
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
            if (darkFirst[k])
                dark += grey[k], ++darkCount;
            else
                light += grey[k], ++lightCount;
        }
        const double local = darkCount >= 3 && lightCount >= 3 ? (dark / darkCount + light / lightCount) / 2 : -1;
        grid.setDark(places[i]->row, places[i]->column, local < 0 ? bool(darkFirst[i]) : grey[i] < local);
    }
    return grid;
}
} // namespace

std::vector<double> symbolTurns(const platform::ImageView& page, const Bullseye& bullseye, int turns)
{
    const double contrast = bullseye.light - bullseye.dark;
    // The orientation pattern at every turn, two degrees apart.
    constexpr int kSteps = 180;
    std::vector<double> match(kSteps);
    for (int i = 0; i < kSteps; ++i)
        match[std::size_t(i)] = orientationMatch(page, turned(bullseye, 2 * M_PI * i / kSteps));
    // The best turns: peaks of the match at least 10 degrees from a better one.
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

    std::vector<double> angles;
    for (int peak : peaks)
    {
        // To a quarter of a degree about the peak.
        double bestAngle = 2 * M_PI * peak / kSteps, bestMatch = match[std::size_t(peak)];
        for (int k = -8; k <= 8; ++k)
        {
            const double angle = 2 * M_PI * peak / kSteps + k * M_PI / 720;
            const double v = orientationMatch(page, turned(bullseye, angle));
            if (v > bestMatch)
                bestMatch = v, bestAngle = angle;
        }
        angles.push_back(bestAngle);
    }
    return angles;
}

SampledSymbol sampleSymbol(const platform::ImageView& page, const Bullseye& bullseye, double turn)
{
    const double contrast = bullseye.light - bullseye.dark;
    const LocalThreshold threshold(page, bullseye.x, bullseye.y, bullseye.moduleWidth, std::max(40.0, contrast / 2),
                                   (bullseye.light + bullseye.dark) / 2);
    SampledSymbol symbol;
    symbol.placement = turned(bullseye, turn);
    // Near modules first, where the bullseye's measure holds best.
    const Placement start = symbol.placement;
    stretchAxes(page, symbol.placement, threshold, 12);
    fit(page, symbol.placement, start, threshold, 12, bullseye.moduleWidth);
    fit(page, symbol.placement, start, threshold, 100, bullseye.moduleWidth);
    symbol.modules = readModules(page, symbol.placement, threshold);
    return symbol;
}
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
