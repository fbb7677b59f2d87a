/*
 *  PerspectiveHough.cpp
 *
 *  Straight pieces of an edge map for the perspective correction.
 *
 *      perspHoughLines()   randomised Hough transform: lines with enough
 *                          votes, and the pieces of white pixels along them
 *      houghListWhite()    the white pixels in row order
 *      houghShuffle()      their voting order
 *      houghCheckLine()    the runs of white pixels along one line
 *      erand()             the shuffle's random numbers
 *
 *  Perspective.cpp groups the pieces into lines and fits the page from them.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace imvora
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// cos and sin of 0, 2, ... 358 degrees times 65536 (truncated), as pairs.
const array<int>& houghAngleTable()
{
    static const array<int> table = [] {
        array<int> values;
        for (int k = 0; k < 180; ++k)
        {
            const double radians = 2.0 * k * kPi / 180.0;
            values.add(static_cast<int>(std::cos(radians) * 65536));
            values.add(static_cast<int>(std::sin(radians) * 65536));
        }
        return values;
    }();
    return table;
}

struct Generator
{
    std::uint32_t multiplier, increment, state;
};

// Four 32-bit linear congruential generators, per thread so that pictures
// corrected on different threads do not disturb each other's shuffle.
thread_local Generator t_generators[4] = {
    {1664525u, 1013904223u, 1}, {22695477u, 1u, 1}, {1103515245u, 12345u, 1}, {214013u, 2531011u, 1}};

std::uint32_t rotateRight(std::uint32_t v, int n)
{
    return n == 0 ? v : (v >> n) | (v << (32 - n));
}

} // namespace

/*!
 *  erand()
 *
 *  Return: a pseudo-random integer in 0 .. n - 1; 0 for n below 2.
 *
 *  Notes:
 *      (1) Four 32-bit linear congruential generators step together; their
 *          states, rotated right by 0, 8, 16 and 24 bits, are combined by
 *          exclusive or, redrawn while the low 31 bits are all ones.
 */
int RawImage::erand(int n)
{
    std::uint32_t combined;
    do
    {
        combined = 0;
        for (int k = 0; k < 4; ++k)
        {
            Generator& gen = t_generators[k];
            gen.state = gen.state * gen.multiplier + gen.increment;
            combined ^= rotateRight(gen.state, 8 * k);
        }
    } while ((combined & 0x7fffffffu) == 0x7fffffffu);
    if (n < 2)
        return 0;
    return static_cast<int>(static_cast<long long>(combined & 0x7fffffffu) * n / 2147483647LL);
}

/*!
 *  houghListWhite()
 *
 *  Notes:
 *      (1) Offsets (y width + x) of the pixels of value 255, in row order.
 */
void RawImage::houghListWhite(array<int>& list) const
{
    if (!list.isBorrowed())
        list.setCount(0);
    list.ensureSpace(5000);
    const std::uint8_t* p = m_Pixels.data();
    if (m_Channels != 1)
        return;
    for (int k = 0; k < m_PixelCount; ++k)
        if (p[k] == 255)
            list.add(k);
}

/*!
 *  houghShuffle()
 *
 *  Notes:
 *      (1) Resets the generators' states to 1, so that a picture always
 *          gives the same lines; then for j from the count down to 2,
 *          element j - 1 swaps with element erand(j).
 */
void RawImage::houghShuffle(array<int>& list)
{
    for (Generator& gen : t_generators)
        gen.state = 1;
    for (int j = list.count(); j >= 2; --j)
        std::swap(list[j - 1], list[erand(j)]);
}

/*!
 *  houghCheckLine()
 *
 *      lines      receives the pieces found
 *      start, end the line, clipped to the picture
 *      minLength  a run of more than this many pixels is a piece
 *
 *  Notes:
 *      (1) Walks the line along its longer axis.  At each point the pixel on
 *          the line, then those one step before and after across it, are
 *          looked at; the first non-zero one is cleared and extends the run.
 *          A point with none of them ends the run.
 */
void RawImage::houghCheckLine(array<ELine>& lines, EPointBase<int> start, EPointBase<int> end, double minLength)
{
    if (m_Channels != 1)
        return;
    const long long dx = static_cast<long long>(end.x) - start.x;
    const long long dy = static_cast<long long>(end.y) - start.y;
    const bool alongX = std::llabs(dx) >= std::llabs(dy);
    const long long D = std::max(std::llabs(dx), std::llabs(dy));
    const long long stepSign = (alongX ? dx : dy) < 0 ? -1 : 1;
    const long long delta = alongX ? dy : dx;
    std::uint8_t* p = m_Pixels.data();
    const auto take = [&](long long x, long long y) {
        if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
            return false;
        std::uint8_t& v = p[y * m_Width + x];
        if (v == 0)
            return false;
        v = 0;
        return true;
    };
    long long runLength = 0;
    EPointBase<int> runStart;
    EPointBase<int> current = start;
    const auto closeRun = [&]() {
        if (runLength > minLength)
            lines.add(ELine(runStart, current));
        runLength = 0;
    };
    // Only the stretch whose coordinate along the walk lies inside the image
    // can hold pixels; a far-off line costs no more than one across it.
    const long long origin = alongX ? start.x : start.y;
    const long long limit = alongX ? m_Width : m_Height;
    long long first = stepSign > 0 ? -origin : origin - (limit - 1);
    long long last = stepSign > 0 ? limit - 1 - origin : origin;
    first = std::max(0LL, first);
    last = std::min(D, last);
    for (long long k = first; k <= last; ++k)
    {
        const long long across = D == 0 ? 0 : (k * delta + (delta >= 0 ? D / 2 : -(D / 2))) / D;
        const long long x = alongX ? start.x + stepSign * k : start.x + across;
        const long long y = alongX ? start.y + across : start.y + stepSign * k;
        current = EPointBase<int>(static_cast<int>(x), static_cast<int>(y));
        bool found = false;
        EPointBase<int> hit = current;
        for (int offset : {0, -1, 1})
        {
            const long long hx = alongX ? x : x + offset;
            const long long hy = alongX ? y + offset : y;
            if (take(hx, hy))
            {
                found = true;
                hit = EPointBase<int>(static_cast<int>(hx), static_cast<int>(hy));
                break;
            }
        }
        if (found)
        {
            if (runLength == 0)
                runStart = hit;
            ++runLength;
        }
        else
        {
            closeRun();
        }
    }
    closeRun();
}

/*!
 *  perspHoughLines()
 *
 *      lines     receives straight pieces of the white pixels as ELines
 *      rhoStep   distance resolution in pixels (1..32767, else 2)
 *
 *  Notes:
 *      (1) Only when the processing constraints hold; binarize() with the
 *          automatic threshold first.
 *      (2) The white pixels vote in a shuffled order for 90 angles
 *          (0, 2 .. 178 degrees).  A cell reaching 100 votes gives a line:
 *          its 3 x 3 neighbourhood is summed and cleared, the weighted means
 *          give angle and distance, and houghCheckLine() collects the pieces
 *          along it.  A pixel that voted is set to 128.
 *      (3) Stops after 8000 lines, 399999 voting pixels or 4000 pieces.
 */
void RawImage::perspHoughLines(array<ELine>& lines, int rhoStep)
{
    if (!lines.isBorrowed())
        lines.setCount(0);
    if (!checkProcessingConstraints())
        return;
    binarize(-1);
    if (m_Channels != 1)
        return;
    if (rhoStep < 1 || rhoStep > 32767)
        rhoStep = 2;
    const int width = m_Width;
    const int height = m_Height;
    const double minLength = static_cast<int>(std::max(width, height) * 0.01) * 1.3;
    array<int> pixels;
    houghListWhite(pixels);
    houghShuffle(pixels);

    const array<int>& table = houghAngleTable();
    const int angles = 90;
    const int rhoOffset = width / rhoStep + 2;
    const int rhoCount = rhoOffset + (width + height) / rhoStep + 3;
    std::vector<int> votes(static_cast<std::size_t>(angles) * rhoCount, 0);
    const auto cell = [rhoCount](int angle, int rho) { return static_cast<std::size_t>(angle) * rhoCount + rho; };
    const long long divisor = static_cast<long long>(rhoStep) * 65536;

    std::uint8_t* p = m_Pixels.data();
    int lineCount = 0, voters = 0;
    for (int n = 0; n < pixels.count(); ++n)
    {
        if (lineCount >= 8000 || voters >= 399999 || lines.count() >= 4000)
            break;
        const int offset = pixels[n];
        if (p[offset] != 255)
            continue;
        ++voters;
        const long long x = offset % width, y = offset / width;
        for (int k = 0; k < angles; ++k)
        {
            const long long rho = (table[2 * k] * x + table[2 * k + 1] * y) / divisor;
            const int r = static_cast<int>(rho) + rhoOffset;
            if (++votes[cell(k, r)] < 100)
                continue;
            // A line: weigh the cell and its neighbours, then clear them.
            double total = 0, angleSum = 0, rhoSum = 0;
            for (int da = -1; da <= 1; ++da)
                for (int dr = -1; dr <= 1; ++dr)
                {
                    const int ka = k + da, kr = r + dr;
                    if (ka < 0 || ka >= angles || kr < 0 || kr >= rhoCount)
                        continue;
                    const int count = votes[cell(ka, kr)];
                    total += count;
                    angleSum += static_cast<double>(count) * ka;
                    rhoSum += static_cast<double>(count) * (kr - rhoOffset);
                    votes[cell(ka, kr)] = 0;
                }
            ++lineCount;
            const double theta = (angleSum / total) * 2.0 * kPi / 180.0;
            const double meanRho = rhoSum / total;
            // Truncation put each distance in the cell towards 0; take the middle.
            const double distance = (meanRho + (meanRho > 0 ? 0.5 : meanRho < 0 ? -0.5 : 0.0)) * rhoStep;
            const double cosT = std::cos(theta), sinT = std::sin(theta);
            // Points on the line: (distance cos, distance sin) + t (-sin, cos).
            const double px = distance * cosT, py = distance * sinT;
            double tMin = -1e18, tMax = 1e18;
            const auto clip = [&](double origin, double direction, double low, double high) {
                if (std::fabs(direction) < 1e-12)
                {
                    if (origin < low || origin > high)
                        tMin = 1, tMax = 0;
                    return;
                }
                double t0 = (low - origin) / direction, t1 = (high - origin) / direction;
                if (t0 > t1)
                    std::swap(t0, t1);
                tMin = std::max(tMin, t0);
                tMax = std::min(tMax, t1);
            };
            clip(px, -sinT, 0, width - 1);
            clip(py, cosT, 0, height - 1);
            if (tMin <= tMax)
            {
                const EPointBase<int> a(static_cast<int>(std::lround(px - tMin * sinT)),
                                        static_cast<int>(std::lround(py + tMin * cosT)));
                const EPointBase<int> b(static_cast<int>(std::lround(px - tMax * sinT)),
                                        static_cast<int>(std::lround(py + tMax * cosT)));
                houghCheckLine(lines, a, b, minLength);
            }
            break;
        }
        if (p[offset] == 255)
            p[offset] = 128;
    }
}

} // namespace imvora
