#include "WsxImaging/BarcodeEngines/MaxiCodeBullseye.h"

#include "WsxImaging/BarcodeEngines/MaxiCodeLayout.h"
#include "WsxImaging/BarcodeEngines/MaxiCodePixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
namespace
{
// Rows read for candidates: a chord is recognised up to 2.1 module widths
// from the centre (1.3 where modules hide the outer ring's edge), so with
// rows 5 pixels apart every symbol of 3-pixel modules or more is met.
constexpr int kRowStep = 5;
// Rows are thresholded by segments, each at the middle of the darkest and
// lightest pixels of itself and its two neighbours.
constexpr int kSegment = 32;
constexpr int kMinContrast = 40;
constexpr double kMinModule = 3.0;
constexpr double kMaxModule = 60.0;
// Confirmation work a page may cost at most.
constexpr int kMaxConfirmations = 400;
constexpr int kRays = 16;

struct Run
{
    int start;
    int length;
    bool dark;
};

#if defined(__SSE2__)
// Bit i set where pixel i of the kSegment (32) from `pixels` is at most
// `threshold` (none where it is negative).
std::uint32_t darkMask(const std::uint8_t* pixels, int threshold)
{
    if (threshold < 0)
        return 0;
    const __m128i limit = _mm_set1_epi8(char(std::min(threshold, 255)));
    std::uint32_t mask = 0;
    for (int half = 0; half < 2; ++half)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * half));
        mask |= std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v))) << (16 * half);
    }
    return mask;
}
#endif

// The dark and light runs of row `y` into the first places of `runs` (made
// as long as the row has pixels, and one more, the first time: stored
// without a check of the list's capacity each); returns how many.
std::size_t rowRuns(const platform::ImageView& page, std::size_t y, std::vector<Run>& runs)
{
    if (runs.size() < page.width() + 1)
        runs.resize(page.width() + 1);
    std::size_t count = 0;
    const std::uint8_t* row = page.row(y);
    const std::size_t step = page.pixStride(), width = page.width();
    const std::size_t segments = (width + kSegment - 1) / kSegment;
    // Darkest and lightest pixel of each segment (scratch kept per thread).
    thread_local std::vector<std::uint8_t> low, high;
    low.resize(segments), high.resize(segments);
    for (std::size_t s = 0; s < segments; ++s)
    {
        std::uint8_t lo = 255, hi = 0;
        const std::size_t begin = s * kSegment, end = std::min(width, (s + 1) * kSegment);
        if (step == 1 && end - begin == kSegment)
            for (std::size_t i = 0; i < std::size_t(kSegment); ++i) // a fixed count the compiler vectorises
                lo = std::min(lo, row[begin + i]), hi = std::max(hi, row[begin + i]);
        else
            for (std::size_t x = begin; x < end; ++x)
            {
                const std::uint8_t v = row[x * step];
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
        low[s] = lo, high[s] = hi;
    }
    int threshold = -1; // everything light until a segment shows contrast
    bool dark = false;
    int start = 0;
    for (std::size_t s = 0; s < segments; ++s)
    {
        int lo = low[s], hi = high[s];
        if (s > 0)
            lo = std::min<int>(lo, low[s - 1]), hi = std::max<int>(hi, high[s - 1]);
        if (s + 1 < segments)
            lo = std::min<int>(lo, low[s + 1]), hi = std::max<int>(hi, high[s + 1]);
        if (hi - lo >= kMinContrast)
            threshold = (lo + hi) / 2;
        // A segment wholly on the side of the run it continues (paper between
        // lines, most of a row) holds no edge.
        const bool continues = s > 0 && (dark ? high[s] <= threshold : low[s] > threshold);
        if (continues)
            continue;
        const std::size_t begin = s * kSegment, end = std::min(width, (s + 1) * kSegment);
#if defined(__SSE2__)
        if (step == 1 && end - begin == kSegment)
        {
            // Bit i: pixel begin + i is dark; a bit unlike the one before it
            // (the pixel before the segment for bit 0) starts a run.
            const std::uint32_t mask = darkMask(row + begin, threshold);
            if (begin == 0)
                dark = mask & 1u;
            for (std::uint32_t changes = mask ^ ((mask << 1) | (dark ? 1u : 0u)); changes; changes &= changes - 1)
            {
                const int x = int(begin) + __builtin_ctz(changes);
                runs[count++] = {start, x - start, dark};
                start = x, dark = !dark;
            }
            continue;
        }
#endif
        for (std::size_t x = begin; x < end; ++x)
        {
            const bool d = row[x * step] <= threshold;
            if (x == 0)
                dark = d;
            else if (d != dark)
            {
                runs[count++] = {start, int(x) - start, dark};
                start = int(x), dark = d;
            }
        }
    }
    runs[count++] = {start, int(width) - start, dark};
    return count;
}

struct RowHit
{
    double x;      // centre, pixel coordinates
    double module; // module width
    double offset; // distance of the row from the centre
};

// R^2 of boundary m (radius R[5-m]), and the mean and spread of those of
// boundaries first..k: the fixed half of a chord's least squares.
constexpr double kRadius2[6] = {
    kBullseyeRadii[5] * kBullseyeRadii[5], kBullseyeRadii[4] * kBullseyeRadii[4], kBullseyeRadii[3] * kBullseyeRadii[3],
    kBullseyeRadii[2] * kBullseyeRadii[2], kBullseyeRadii[1] * kBullseyeRadii[1], kBullseyeRadii[0] * kBullseyeRadii[0],
};

struct RadiusFit
{
    double mx = 0, sxx = 0;
    // A chord's tolerance is max(1.2, s/4). Its row lies at most R[5-k] s +
    // s/4 from the centre, so its outermost half width a is at least
    // s sqrt(R[5-first]^2 - (R[5-k] + 1/4)^2) - s/4, which bounds s/4 by
    // a * spreadShare before s is known.
    double spreadShare = 0;
};

const RadiusFit& radiusFit(int first, int k)
{
    static const auto fits = [] {
        std::array<std::array<RadiusFit, 6>, 2> table{};
        for (int f = 0; f < 2; ++f)
            for (int last = f + 1; last < 6; ++last)
            {
                RadiusFit& fit = table[std::size_t(f)][std::size_t(last)];
                for (int m = f; m <= last; ++m)
                    fit.mx += kRadius2[m];
                fit.mx /= last + 1 - f;
                for (int m = f; m <= last; ++m)
                    fit.sxx += (kRadius2[m] - fit.mx) * (kRadius2[m] - fit.mx);
                const double inner = kBullseyeRadii[5 - last] + 0.25;
                fit.spreadShare = 0.25 / (std::sqrt(kRadius2[f] - inner * inner) - 0.25);
            }
        return table;
    }();
    return fits[std::size_t(first)][std::size_t(k)];
}

// The boundaries about run j, worked out once for every chord tried there:
// pair i is the start of run j-i and the end of run j+i, kept as twice its
// half width and twice its centre (whole numbers), with the spread of the
// centres of pairs 0 .. i.
struct ChordBoundaries
{
    std::size_t j = 0;
    int reach = 0; // pairs 0 .. reach exist
    int twiceHalf[6] = {};
    int twiceCentre[6] = {};
    int twiceSpread[6] = {};

    void set(const std::vector<Run>& runs, std::size_t count, std::size_t at)
    {
        j = at;
        reach = int(std::min<std::size_t>({5, at, count - 1 - at}));
        int low = 0, high = 0;
        for (int i = 0; i <= reach; ++i)
        {
            const int left = runs[at - std::size_t(i)].start;
            const Run& right = runs[at + std::size_t(i)];
            twiceHalf[i] = right.start + right.length - left;
            twiceCentre[i] = right.start + right.length + left;
            low = i ? std::min(low, twiceCentre[i]) : twiceCentre[i];
            high = i ? std::max(high, twiceCentre[i]) : twiceCentre[i];
            twiceSpread[i] = high - low;
        }
    }
};

// Whether runs j-k .. j+k are a chord through the rings: k = 5 through the
// light centre, 4 through the inner ring, 3 through the light between the
// inner and the middle ring. The chord's half widths d at the radii R of the
// circles it crosses follow d^2 = s^2 R^2 - h^2 (s the module width, h the
// row's distance from the centre). Modules that touch the outer ring hide
// its outer edge: without `outerEdge` that edge is not used (k = 4 or 5).
// Boundary m (radius R[5-m]; m = 0: the outer ring's outer edge) is pair
// k - m of `chord`. Each chord's loops have a fixed count, which the
// compiler unrolls (a row of text tries some hundred chords).
template <int k, bool outerEdge>
bool matchChord(const std::vector<Run>& runs, const ChordBoundaries& chord, RowHit& hit)
{
    static_assert(k >= 3 && k <= 5 && (outerEdge || k >= 4), "a chord crosses the middle ring");
    const std::size_t j = chord.j;
    if (k > chord.reach || !runs[j - std::size_t(k)].dark)
        return false;
    // The fit's slope below is a weighted sum of the squared half widths,
    // so at most the sum of its positive weights times the widest one's
    // square: a chord too narrow for the smallest module is refused before
    // the fit (on grain, most are).
    static const auto positiveWeights = [] {
        std::array<std::array<double, 6>, 2> sums{};
        for (int from = 0; from < 2; ++from)
            for (int to = 3; to <= 5; ++to)
            {
                double mean = 0, spread = 0;
                for (int m = from; m <= to; ++m)
                    mean += kBullseyeRadii[5 - m] * kBullseyeRadii[5 - m] / (to + 1 - from);
                for (int m = from; m <= to; ++m)
                    spread += std::pow(kBullseyeRadii[5 - m] * kBullseyeRadii[5 - m] - mean, 2);
                for (int m = from; m <= to; ++m)
                    sums[std::size_t(from)][std::size_t(to)] +=
                        std::max(0.0, kBullseyeRadii[5 - m] * kBullseyeRadii[5 - m] - mean) / spread;
            }
        return sums;
    }();
    constexpr int first = outerEdge ? 0 : 1, count = k + 1 - first;
    const double widest = chord.twiceHalf[k - first] / 2.0;
    if (positiveWeights[std::size_t(first)][std::size_t(k)] * widest * widest < kMinModule * kMinModule * (1 - 1e-9))
        return false;
    const RadiusFit& fit = radiusFit(first, k);
    // The centres of the boundaries lie within twice the tolerance of each
    // other: a test without the fit that most chords of text fail.
    if (chord.twiceSpread[k - first] > 4 * std::max(1.2, widest * fit.spreadShare) + 1e-6)
        return false;
    double half[6], centre[6];
    for (int m = first; m <= k; ++m)
        half[m] = chord.twiceHalf[k - m] / 2.0;
    // Least squares of d^2 against R^2 (the radii's part is fixed).
    double my = 0;
    for (int m = first; m <= k; ++m)
        my += half[m] * half[m];
    my /= count;
    double sxy = 0;
    for (int m = first; m <= k; ++m)
        sxy += (kRadius2[m] - fit.mx) * (half[m] * half[m] - my);
    const double sxx = fit.sxx;
    const double s2 = sxy / sxx;
    if (!(s2 > kMinModule * kMinModule && s2 < kMaxModule * kMaxModule))
        return false;
    const double s = std::sqrt(s2);
    const double h2 = std::max(0.0, s2 * fit.mx - my);
    const double tolerance = std::max(1.2, 0.25 * s);
    for (int m = first; m <= k; ++m)
        centre[m] = chord.twiceCentre[k - m] / 2.0 - 0.5;
    double meanCentre = 0;
    for (int m = first; m <= k; ++m)
        meanCentre += centre[m];
    meanCentre /= count;
    // The centres before the half widths: they need no root, and most chords
    // of text fail them.
    for (int m = first; m <= k; ++m)
        if (std::fabs(centre[m] - meanCentre) > tolerance)
            return false;
    for (int m = first; m <= k; ++m)
    {
        const double expected = std::sqrt(std::max(0.0, s2 * kRadius2[m] - h2));
        if (std::fabs(half[m] - expected) > tolerance)
            return false;
    }
    // The row must stand where it crosses the circles it was read as crossing.
    const double h = std::sqrt(h2);
    const double inner = k == 5 ? 0 : kBullseyeRadii[4 - k] * s;
    const double outer = kBullseyeRadii[5 - k] * s;
    if (h < inner - tolerance || h > outer + tolerance)
        return false;
    hit = {meanCentre, s, h};
    return true;
}

// The 2 x 2 symmetric matrix [a b; b c] raised to `power` (positive definite).
void symmetricPower(double a, double b, double c, double power, double out[3])
{
    const double mean = (a + c) / 2, diff = (a - c) / 2;
    const double root = std::sqrt(diff * diff + b * b);
    const double l1 = mean + root, l2 = mean - root;
    // Unit eigenvector of l1.
    double vx = 1, vy = 0;
    if (root > 1e-12)
    {
        const double angle = 0.5 * std::atan2(2 * b, a - c);
        vx = std::cos(angle), vy = std::sin(angle);
    }
    const double p1 = std::pow(l1, power), p2 = std::pow(l2, power);
    out[0] = p1 * vx * vx + p2 * vy * vy;
    out[1] = (p1 - p2) * vx * vy;
    out[2] = p1 * vy * vy + p2 * vx * vx;
}

// The radii at which the grey profile along a ray from the centre crosses
// the middle of its range, light to dark first: six crossings for a ray
// through the rings, of which the last is missing (-1) where modules touch
// the outer ring. Crossings need a swing past a band about the middle, so
// noise does not split a ring.
bool rayCrossings(const platform::ImageView& page, double cx, double cy, double dx, double dy, double length,
                  double radii[6], double& darkLevel, double& lightLevel)
{
    const double step = 0.5;
    const int count = int(length / step) + 1;
    std::vector<double> profile(static_cast<std::size_t>(count));
    double lo = 255, hi = 0;
    for (int i = 0; i < count; ++i)
    {
        const double v = greyAt(page, cx + dx * i * step, cy + dy * i * step);
        profile[std::size_t(i)] = v;
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    if (hi - lo < kMinContrast)
        return false;
    const double middle = (lo + hi) / 2, band = (hi - lo) * 0.1;
    if (profile[0] < middle)
        return false; // the centre is light
    int found = 0;
    bool dark = false;
    for (int i = 1; i < count && found < 6; ++i)
    {
        const double v = profile[std::size_t(i)];
        if ((!dark && v < middle - band) || (dark && v > middle + band))
        {
            // Back to the last sample on the other side of the middle.
            int k = i;
            while (k > 0 && (dark ? profile[std::size_t(k - 1)] > middle : profile[std::size_t(k - 1)] < middle))
                --k;
            k = std::max(k, 1);
            const double a = profile[std::size_t(k - 1)], b = profile[std::size_t(k)];
            const double t = a == b ? 0.5 : (a - middle) / (a - b);
            radii[found++] = (k - 1 + t) * step;
            dark = !dark;
        }
    }
    darkLevel = lo, lightLevel = hi;
    if (found == 5)
        radii[5] = -1;
    return found >= 5;
}

// The scale (module width) of one ray's crossings, each of which must lie
// near its circle; a sixth crossing that does not (a module touching the
// outer ring) is dropped. False when the first five do not fit.
bool rayScale(double radii[6], double& scale)
{
    for (int used : {6, 5})
    {
        if (used == 6 && radii[5] < 0)
            continue;
        double sxy = 0, sxx = 0;
        for (int m = 0; m < used; ++m)
            sxy += radii[m] * kBullseyeRadii[m], sxx += kBullseyeRadii[m] * kBullseyeRadii[m];
        scale = sxy / sxx;
        bool fits = true;
        for (int m = 0; m < used && fits; ++m)
            fits = std::fabs(radii[m] - scale * kBullseyeRadii[m]) <= std::max(1.0, 0.3 * scale);
        if (fits)
        {
            if (used == 5)
                radii[5] = -1;
            return true;
        }
    }
    return false;
}

// A quick look before the confirmation: across the row, the middle of each
// ring darker than the centre and the middle of each gap between rings;
// then the rings along four rays (down, up and the two diagonals below), at
// a scale near the row's.
bool probe(const platform::ImageView& page, double x, double y, double module)
{
    // From the centre outwards, leaving at the first ring no darker than a
    // gap (on a page of stripes, at once).
    double lightMin = greyAt(page, x, y), darkMax = 0;
    for (int i = 0; i < 5; ++i)
        for (double side : {-1.0, 1.0})
        {
            const double v = greyAt(page, x, y + side * module * (kBullseyeRadii[i] + kBullseyeRadii[i + 1]) / 2);
            if (i % 2 == 0)
                darkMax = std::max(darkMax, v);
            else
                lightMin = std::min(lightMin, v);
            if (darkMax >= lightMin)
                return false;
        }

    const double length = (kBullseyeRadii[5] + 1.0) * module;
    const double directions[4][2] = {{0, 1}, {0, -1}, {M_SQRT1_2, M_SQRT1_2}, {-M_SQRT1_2, M_SQRT1_2}};
    int valid = 0;
    for (int i = 0; i < 4 && valid + (4 - i) >= 3; ++i)
    {
        double radii[6], scale = 0, darkLevel = 0, lightLevel = 0;
        valid += rayCrossings(page, x, y, directions[i][0], directions[i][1], length, radii, darkLevel, lightLevel) &&
                 rayScale(radii, scale) && std::fabs(scale - module) <= 0.25 * module;
    }
    return valid >= 3;
}

// The candidates that failed, row by row, each row's in ascending x: whether
// one lies near a new candidate is looked up in the few rows above it, by
// binary search in each, so a page of stripes (thousands of candidates a
// row) costs a bounded amount a candidate.
class FailedCandidates
{
public:
    /// Adds a failed candidate of row `y`; rows `reach` or more above it are
    /// forgotten (no lookup goes that far).
    void add(double x, double y, double reach)
    {
        if (m_Points.empty() || m_Points.back().second != y)
        {
            std::size_t stale = 0;
            while (stale < m_RowStarts.size() && y - m_Points[m_RowStarts[stale]].second >= reach)
                ++stale;
            if (stale > 0)
            {
                const std::size_t dropped = stale < m_RowStarts.size() ? m_RowStarts[stale] : m_Points.size();
                m_Points.erase(m_Points.begin(), m_Points.begin() + std::ptrdiff_t(dropped));
                m_RowStarts.erase(m_RowStarts.begin(), m_RowStarts.begin() + std::ptrdiff_t(stale));
                for (std::size_t& start : m_RowStarts)
                    start -= dropped;
            }
            m_RowStarts.push_back(m_Points.size());
        }
        const auto rowBegin = m_Points.begin() + std::ptrdiff_t(m_RowStarts.back());
        const auto at =
            std::upper_bound(rowBegin, m_Points.end(), x,
                             [](double value, const std::pair<double, double>& p) { return value < p.first; });
        m_Points.insert(at, {x, y});
    }

    /// Whether a failed candidate lies within `distance` of (x, y).
    bool near(double x, double y, double distance) const
    {
        for (std::size_t r = m_RowStarts.size(); r-- > 0;)
        {
            const auto begin = m_Points.begin() + std::ptrdiff_t(m_RowStarts[r]);
            const auto end =
                r + 1 < m_RowStarts.size() ? m_Points.begin() + std::ptrdiff_t(m_RowStarts[r + 1]) : m_Points.end();
            if (y - begin->second >= distance)
                break;
            auto it = std::lower_bound(begin, end, x - distance, [](const std::pair<double, double>& p, double value) {
                return p.first < value;
            });
            for (; it != end && it->first <= x + distance; ++it)
                if ((x - it->first) * (x - it->first) + (y - it->second) * (y - it->second) < distance * distance)
                    return true;
        }
        return false;
    }

private:
    std::vector<std::pair<double, double>> m_Points; // (x, y)
    std::vector<std::size_t> m_RowStarts;
};

// Confirms a bullseye about (x, y) with module width near `module`: the
// rings along sixteen rays, the centre moved until opposite rays agree, and
// the stretch from the radius in each direction.
bool confirm(const platform::ImageView& page, double x, double y, double module, Bullseye& out)
{
    const double length = (kBullseyeRadii[5] + 1.0) * module;
    double radii[kRays][6], scales[kRays];
    bool valid[kRays];
    double darkSum = 0, lightSum = 0;
    int validCount = 0;
    for (int iteration = 0; iteration < 4; ++iteration)
    {
        validCount = 0, darkSum = 0, lightSum = 0;
        for (int i = 0; i < kRays; ++i)
        {
            const double angle = 2 * M_PI * i / kRays;
            double darkLevel = 0, lightLevel = 0;
            valid[i] =
                rayCrossings(page, x, y, std::cos(angle), std::sin(angle), length, radii[i], darkLevel, lightLevel);
            if (!valid[i])
                continue;
            // Each crossing near its circle at this ray's own scale.
            valid[i] = rayScale(radii[i], scales[i]);
            if (valid[i])
                ++validCount, darkSum += darkLevel, lightSum += lightLevel;
        }
        if (validCount < kRays * 3 / 4)
            return false;
        // Opposite rays differ by twice the centre's offset along them.
        double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
        for (int i = 0; i < kRays / 2; ++i)
        {
            if (!valid[i] || !valid[i + kRays / 2])
                continue;
            double delta = 0;
            for (int m = 0; m < 5; ++m)
                delta += (radii[i][m] - radii[i + kRays / 2][m]) / 10;
            const double ux = std::cos(2 * M_PI * i / kRays), uy = std::sin(2 * M_PI * i / kRays);
            a11 += ux * ux, a12 += ux * uy, a22 += uy * uy, b1 += ux * delta, b2 += uy * delta;
        }
        const double det = a11 * a22 - a12 * a12;
        if (det < 1e-6)
            return false;
        const double ox = (a22 * b1 - a12 * b2) / det, oy = (a11 * b2 - a12 * b1) / det;
        x += ox, y += oy;
        if (std::hypot(ox, oy) < 0.1)
            break;
    }
    // The ellipse u' Q u = 1 / r^2 through the scale of every valid ray; the
    // shape is Q^(-1/2).
    double n[3][3] = {}, rhs[3] = {};
    double scaleSum = 0;
    for (int i = 0; i < kRays; ++i)
    {
        if (!valid[i])
            continue;
        const double scale = scales[i];
        scaleSum += scale;
        const double ux = std::cos(2 * M_PI * i / kRays), uy = std::sin(2 * M_PI * i / kRays);
        const double row[3] = {ux * ux, 2 * ux * uy, uy * uy};
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                n[r][c] += row[r] * row[c];
            rhs[r] += row[r] / (scale * scale);
        }
    }
    // Cramer's rule for the 3 x 3 normal equations.
    auto det3 = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double d = det3(n);
    if (std::fabs(d) < 1e-12)
        return false;
    double q[3];
    for (int c = 0; c < 3; ++c)
    {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                m[r][k] = k == c ? rhs[r] : n[r][k];
        q[c] = det3(m) / d;
    }
    // Q positive definite, its axes at most 1.4 apart.
    const double trace = q[0] + q[2], determinant = q[0] * q[2] - q[1] * q[1];
    if (determinant <= 0 || trace <= 0)
        return false;
    const double root = std::sqrt(std::max(0.0, trace * trace / 4 - determinant));
    const double large = trace / 2 + root, small = trace / 2 - root;
    if (small <= 0 || large / small > 1.4 * 1.4)
        return false;
    out.x = x, out.y = y;
    symmetricPower(q[0], q[1], q[2], -0.5, out.shape);
    out.moduleWidth = scaleSum / validCount;
    out.dark = darkSum / validCount;
    out.light = lightSum / validCount;
    return out.moduleWidth >= kMinModule && out.moduleWidth <= kMaxModule;
}
} // namespace

std::vector<Bullseye> findBullseyes(const platform::ImageView& page)
{
    if (page.format() != platform::RowLayout::Gray8)
        throw std::invalid_argument("The MaxiCode finder reads Gray8 views");
    std::vector<Bullseye> found;
    FailedCandidates failed;
    std::vector<Run> runs;
    int confirmations = 0;
    auto near = [](double x, double y, double px, double py, double distance) {
        return (x - px) * (x - px) + (y - py) * (y - py) < distance * distance;
    };
    for (std::size_t y = kRowStep / 2; y < page.height() && confirmations < kMaxConfirmations; y += kRowStep)
    {
        const std::size_t count = rowRuns(page, y, runs);
        ChordBoundaries chord;
        for (std::size_t j = 3; j + 3 < count; ++j)
        {
            RowHit hit;
            chord.set(runs, count, j);
            // Runs alternate, so run j-k is dark for odd k when run j is light
            // and for even k when it is dark: only those chords are tried, in
            // the order of the outer edge first, then from the centre out.
            const bool match = runs[j].dark
                                   ? matchChord<4, true>(runs, chord, hit) || matchChord<4, false>(runs, chord, hit)
                                   : matchChord<5, true>(runs, chord, hit) || matchChord<3, true>(runs, chord, hit) ||
                                         matchChord<5, false>(runs, chord, hit);
            if (!match)
                continue;
            const double outer = kBullseyeRadii[5] * hit.module;
            const bool known =
                std::any_of(found.begin(), found.end(),
                            [&](const Bullseye& b) { return near(hit.x, double(y), b.x, b.y, outer); }) ||
                failed.near(hit.x, double(y), 0.5 * hit.module);
            if (known)
                continue;
            // The centre lies above or below the row by the offset.
            bool confirmed = false;
            for (double sign : {-1.0, 1.0})
            {
                if (confirmed || confirmations >= kMaxConfirmations || (sign > 0 && hit.offset < 0.5))
                    continue;
                const double cy = double(y) + sign * hit.offset;
                if (!probe(page, hit.x, cy, hit.module))
                    continue;
                ++confirmations;
                Bullseye bullseye;
                if (confirm(page, hit.x, cy, hit.module, bullseye))
                    found.push_back(bullseye), confirmed = true;
            }
            if (!confirmed)
                failed.add(hit.x, double(y), 0.5 * kMaxModule);
        }
    }
    return found;
}
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
