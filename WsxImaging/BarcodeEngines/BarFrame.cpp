#include "WsxImaging/BarcodeEngines/BarFrame.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr int kTile = kBarTile;
constexpr int kMargin = 4 * kTile;
constexpr double kMinCoherence = 0.35;
} // namespace

namespace
{
struct Tensor
{
    double xx = 0, xy = 0, yy = 0;

    /// The direction of the strongest gradients, in radians (-pi/2, pi/2].
    double angle() const { return 0.5 * std::atan2(2 * xy, xx - yy); }
    bool coherent() const
    {
        const double energy = xx + yy;
        return energy > 0 && std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy) >= kMinCoherence * energy;
    }
};

// The structure tensor of a tile of a Gray8 view, on every second pixel of
// every second row, from Scharr's operator on the page smoothed by a 3 x 3
// box. Plain differences misjudge the slope of sharp, slightly turned edges
// by a fifth of the angle; the box keeps the steps of a bitonal page's
// edges from pulling the direction to the nearest axis.
void addTileTensor(const platform::ImageView& view, const BarRegion::Tile& tile, Tensor& t)
{
    constexpr int kReach = 2, kSide = kTile + 2 * kReach;
    const int width = int(view.width()), height = int(view.height());
    int pixel[kSide][kSide];
    for (int y = 0; y < kSide; ++y)
    {
        const std::uint8_t* row = view.row(std::size_t(std::clamp(tile.y - kReach + y, 0, height - 1)));
        for (int x = 0; x < kSide; ++x)
            pixel[y][x] = row[std::clamp(tile.x - kReach + x, 0, width - 1)];
    }
    int box[kSide][kSide] = {};
    for (int y = 1; y + 1 < kSide; ++y)
        for (int x = 1; x + 1 < kSide; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                box[y][x] += pixel[y + dy][x - 1] + pixel[y + dy][x] + pixel[y + dy][x + 1];
    for (int y = kReach; y < kReach + kTile; y += 2)
        for (int x = kReach; x < kReach + kTile; x += 2)
        {
            const double gx = 3.0 * (box[y - 1][x + 1] - box[y - 1][x - 1] + box[y + 1][x + 1] - box[y + 1][x - 1]) +
                              10.0 * (box[y][x + 1] - box[y][x - 1]);
            const double gy = 3.0 * (box[y + 1][x - 1] - box[y - 1][x - 1] + box[y + 1][x + 1] - box[y - 1][x + 1]) +
                              10.0 * (box[y + 1][x] - box[y - 1][x]);
            t.xx += gx * gx, t.xy += gx * gy, t.yy += gy * gy;
        }
}
} // namespace

std::optional<BarFrame> BarFrame::measure(const platform::ImageView& page, const BarRegion& region)
{
    platform::requireAdjacentPixels(page);
    // Only the bar-like tiles: text beside the bars would lean the direction.
    Tensor tensor;
    for (const BarRegion::Tile& tile : region.tiles)
        addTileTensor(page, tile, tensor);
    if (!tensor.coherent())
        return std::nullopt;
    const double angle = tensor.angle();
    double ux = std::cos(angle), uy = std::sin(angle);
    if (region.barsUpright != (std::fabs(ux) >= std::fabs(uy)))
        return std::nullopt;
    if ((region.barsUpright && ux < 0) || (!region.barsUpright && uy < 0))
        ux = -ux, uy = -uy;
    return sample(page, region, ux, uy);
}

BarFrame BarFrame::sample(const platform::ImageView& page, const BarRegion& region, double ux, double uy)
{
    const int width = int(page.width()), height = int(page.height());
    const std::size_t stride = page.rowStride();
    // Along the bars: the across direction turned a quarter clockwise (y down).
    const double vx = -uy, vy = ux;
    const double cx = region.x + 0.5 * region.width, cy = region.y + 0.5 * region.height;
    double a0 = 1e300, a1 = -1e300, b0 = 1e300, b1 = -1e300;
    for (int corner = 0; corner < 4; ++corner)
    {
        const double px = (corner & 1 ? region.x + region.width : region.x) - cx;
        const double py = (corner & 2 ? region.y + region.height : region.y) - cy;
        const double a = px * ux + py * uy, b = px * vx + py * vy;
        a0 = std::min(a0, a), a1 = std::max(a1, a), b0 = std::min(b0, b), b1 = std::max(b1, b);
    }
    const double marginAcross = kMargin + 0.05 * (a1 - a0), marginAlong = kTile;
    a0 -= marginAcross, a1 += marginAcross, b0 -= marginAlong, b1 += marginAlong;

    BarFrame frame;
    frame.m_AcrossX = ux, frame.m_AcrossY = uy, frame.m_AlongX = vx, frame.m_AlongY = vy;
    frame.m_OriginX = cx + a0 * ux + b0 * vx;
    frame.m_OriginY = cy + a0 * uy + b0 * vy;
    const int frameWidth = int(std::ceil(a1 - a0)), frameHeight = int(std::ceil(b1 - b0));
    frame.m_Pixels = GrayImage(frameWidth, frameHeight);
    const std::uint8_t* pixels = page.row(0);
    for (int j = 0; j < frameHeight; ++j)
    {
        std::uint8_t* out = frame.m_Pixels.row(j);
        // Pixel centres: frame (i + 0.5, j + 0.5) is page point (x + 0.5, y + 0.5).
        double px = frame.m_OriginX + 0.5 * ux + (j + 0.5) * vx - 0.5;
        double py = frame.m_OriginY + 0.5 * uy + (j + 0.5) * vy - 0.5;
        for (int i = 0; i < frameWidth; ++i, px += ux, py += uy)
        {
            const double fx = std::floor(px), fy = std::floor(py);
            const int ix = int(fx), iy = int(fy);
            if (ix < 0 || iy < 0 || ix + 1 >= width || iy + 1 >= height)
            {
                out[i] = 255;
                continue;
            }
            const double tx = px - fx, ty = py - fy;
            const std::uint8_t* p = pixels + std::size_t(iy) * stride + std::size_t(ix);
            const double top = p[0] + tx * (p[1] - p[0]);
            const double bottom = p[stride] + tx * (p[stride + 1] - p[stride]);
            out[i] = std::uint8_t(top + ty * (bottom - top) + 0.5);
        }
    }
    return frame;
}

BarEnds measureBarEnds(const GrayImage& frame, double center, double halfWidth, int row, double threshold,
                       int reach)
{
    const int c0 = std::clamp(int(std::floor(center - halfWidth)), 0, frame.width() - 1);
    const int c1 = std::clamp(int(std::ceil(center + halfWidth)), c0 + 1, frame.width());
    const platform::ImageView view = frame.view();
    auto value = [&](int j) {
        const std::uint8_t* p = view.row(std::size_t(j));
        int sum = 0;
        for (int c = c0; c < c1; ++c)
            sum += p[c];
        return double(sum) / double(c1 - c0);
    };
    // The crossing between a dark row `inside` and the light row next to it.
    auto crossing = [&](int inside, int outside) {
        const double dark = value(inside), light = value(outside);
        const double share = light > dark ? std::clamp((threshold - dark) / (light - dark), 0.0, 1.0) : 0.5;
        return inside + (outside - inside) * share;
    };
    BarEnds ends;
    int j = row;
    const int upLimit = std::max(0, row - reach), downLimit = std::min(frame.height() - 1, row + reach);
    while (j > upLimit && value(j - 1) < threshold)
        --j;
    ends.top = j > upLimit ? crossing(j, j - 1) : double(j);
    j = row;
    while (j < downLimit && value(j + 1) < threshold)
        ++j;
    ends.bottom = j < downLimit ? crossing(j, j + 1) : double(j);
    // Positions are pixel centres: row j spans [j, j + 1).
    ends.top += 0.5, ends.bottom += 0.5;
    return ends;
}

double BarFrame::readingAngle(bool reversed) const
{
    const double degrees = std::atan2(m_AcrossY, m_AcrossX) * 180.0 / M_PI;
    return reversed ? (degrees > 0 ? degrees - 180 : degrees + 180) : degrees;
}
} // namespace barcode
} // namespace wsximaging
