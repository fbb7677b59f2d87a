#include "WsxImaging/BarcodeEngines/BarFrame.h"

#include "InternalCommon/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef WSX_AVX2_LOOPS
#include <immintrin.h>
#endif

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr int kTile = kBarTile;
constexpr int kMargin = 4 * kTile;
constexpr double kMinCoherence = 0.35;
constexpr std::size_t kTensorTiles = 64;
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

constexpr int kTensorReach = 2, kTensorSide = kTile + 2 * kTensorReach;
using TileBox = std::int16_t[kTensorSide][kTensorSide];

// The 3 x 3 box sums of a tile of a Gray8 view and its reach about it, in
// 16-bit lanes (a pixel up to 255, a box sum up to 2295): twice the values
// an instruction of the loops the compiler vectorises.
inline __attribute__((always_inline)) void boxTile(const platform::ImageView& view, const BarRegion::Tile& tile,
                                                   TileBox& box)
{
    constexpr int kReach = kTensorReach, kSide = kTensorSide;
    const int width = int(view.width()), height = int(view.height());
    std::int16_t pixel[kSide][kSide];
    const bool inside = tile.x >= kReach && tile.x - kReach + kSide <= width;
    for (int y = 0; y < kSide; ++y)
    {
        const std::uint8_t* row = view.row(std::size_t(std::clamp(tile.y - kReach + y, 0, height - 1)));
        if (inside) // most tiles: no column to clamp
            for (int x = 0; x < kSide; ++x)
                pixel[y][x] = row[tile.x - kReach + x];
        else
            for (int x = 0; x < kSide; ++x)
                pixel[y][x] = row[std::clamp(tile.x - kReach + x, 0, width - 1)];
    }
    // Separably.
    std::int16_t rowSums[kSide][kSide] = {};
    for (int y = 0; y < kSide; ++y)
        for (int x = 1; x + 1 < kSide; ++x)
            rowSums[y][x] = std::int16_t(pixel[y][x - 1] + pixel[y][x] + pixel[y][x + 1]);
    for (int x = 0; x < kSide; ++x)
        box[0][x] = box[kSide - 1][x] = 0;
    for (int y = 1; y + 1 < kSide; ++y)
    {
        box[y][0] = box[y][kSide - 1] = 0;
        for (int x = 1; x + 1 < kSide; ++x)
            box[y][x] = std::int16_t(rowSums[y - 1][x] + rowSums[y][x] + rowSums[y + 1][x]);
    }
}

// The structure tensor of a tile of a Gray8 view, on every second pixel of
// every second row, from Scharr's operator on the page smoothed by a 3 x 3
// box. Plain differences misjudge the slope of sharp, slightly turned edges
// by a fifth of the angle; the box keeps the steps of a bitonal page's
// edges from pulling the direction to the nearest axis. Whole numbers,
// summed exactly (a tile's sums stay far below 2^53, and so do a region's
// over its at most kTensorTiles tiles, as in doubles).
void addTileTensorPlain(const platform::ImageView& view, const BarRegion::Tile& tile, Tensor& t)
{
    TileBox box;
    boxTile(view, tile, box);
    std::int64_t xx = 0, xy = 0, yy = 0;
    for (int y = kTensorReach; y < kTensorReach + kTile; y += 2)
        for (int x = kTensorReach; x < kTensorReach + kTile; x += 2)
        {
            const std::int64_t gx =
                3 * (box[y - 1][x + 1] - box[y - 1][x - 1] + box[y + 1][x + 1] - box[y + 1][x - 1]) +
                10 * (box[y][x + 1] - box[y][x - 1]);
            const std::int64_t gy =
                3 * (box[y + 1][x - 1] - box[y - 1][x - 1] + box[y + 1][x + 1] - box[y - 1][x + 1]) +
                10 * (box[y + 1][x] - box[y - 1][x]);
            xx += gx * gx, xy += gx * gy, yy += gy * gy;
        }
    t.xx += double(xx), t.xy += double(xy), t.yy += double(yy);
}

#ifdef WSX_AVX2_LOOPS
// Eight box sums of row y from column x on, in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i boxLanes(const TileBox& box, int y, int x)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&box[y][x])));
}

// addTileTensorPlain() with AVX2: a row's gradients at eight neighbouring
// pixels in 32-bit lanes, of which the even lanes (every second pixel) are
// squared and summed in 64-bit lanes; the same whole numbers.
__attribute__((target("avx2"))) void addTileTensorAvx2(const platform::ImageView& view, const BarRegion::Tile& tile,
                                                       Tensor& t)
{
    TileBox box;
    boxTile(view, tile, box);
    const __m256i three = _mm256_set1_epi32(3), ten = _mm256_set1_epi32(10);
    __m256i xx = _mm256_setzero_si256(), xy = _mm256_setzero_si256(), yy = _mm256_setzero_si256();
    for (int y = kTensorReach; y < kTensorReach + kTile; y += 2)
        for (int x = kTensorReach; x < kTensorReach + kTile; x += 8)
        {
            const __m256i upLeft = boxLanes(box, y - 1, x - 1), upRight = boxLanes(box, y - 1, x + 1),
                          up = boxLanes(box, y - 1, x);
            const __m256i left = boxLanes(box, y, x - 1), right = boxLanes(box, y, x + 1);
            const __m256i downLeft = boxLanes(box, y + 1, x - 1), downRight = boxLanes(box, y + 1, x + 1),
                          down = boxLanes(box, y + 1, x);
            const __m256i gx =
                _mm256_add_epi32(_mm256_mullo_epi32(three, _mm256_add_epi32(_mm256_sub_epi32(upRight, upLeft),
                                                                            _mm256_sub_epi32(downRight, downLeft))),
                                 _mm256_mullo_epi32(ten, _mm256_sub_epi32(right, left)));
            const __m256i gy =
                _mm256_add_epi32(_mm256_mullo_epi32(three, _mm256_add_epi32(_mm256_sub_epi32(downLeft, upLeft),
                                                                            _mm256_sub_epi32(downRight, upRight))),
                                 _mm256_mullo_epi32(ten, _mm256_sub_epi32(down, up)));
            xx = _mm256_add_epi64(xx, _mm256_mul_epi32(gx, gx));
            xy = _mm256_add_epi64(xy, _mm256_mul_epi32(gx, gy));
            yy = _mm256_add_epi64(yy, _mm256_mul_epi32(gy, gy));
        }
    alignas(32) std::int64_t sums[3][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), xx);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), xy);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[2]), yy);
    t.xx += double(sums[0][0] + sums[0][1] + sums[0][2] + sums[0][3]);
    t.xy += double(sums[1][0] + sums[1][1] + sums[1][2] + sums[1][3]);
    t.yy += double(sums[2][0] + sums[2][1] + sums[2][2] + sums[2][3]);
}
#endif

void addTileTensor(const platform::ImageView& view, const BarRegion::Tile& tile, Tensor& t)
{
#ifdef WSX_AVX2_LOOPS
    if (useAvx2())
        return addTileTensorAvx2(view, tile, t);
#endif
    addTileTensorPlain(view, tile, t);
}
} // namespace

namespace
{
// Pixel by pixel, from the first pixel of the row.
void sampleFixedPointScalar(const std::uint8_t* pixels, std::size_t stride, std::int64_t fx, std::int64_t fy,
                            std::int64_t du, std::int64_t dv, int count, std::uint8_t* out)
{
    for (int i = 0; i < count; ++i, fx += du, fy += dv)
    {
        const std::uint32_t tx = std::uint32_t(fx & 0xFFFF), ty = std::uint32_t(fy & 0xFFFF);
        const std::uint8_t* p = pixels + std::size_t(fy >> 16) * stride + std::size_t(fx >> 16);
        // Four equal neighbours (paper, the inside of a bar) give their value.
        if (p[0] == p[1] && p[0] == p[stride] && p[0] == p[stride + 1])
        {
            out[i] = p[0];
            continue;
        }
        const std::uint32_t top = p[0] * (65536u - tx) + p[1] * tx;
        const std::uint32_t bottom = p[stride] * (65536u - tx) + p[stride + 1] * tx;
        out[i] = std::uint8_t((std::uint64_t(top) * (65536u - ty) + std::uint64_t(bottom) * ty + (1ull << 31)) >> 32);
    }
}

#ifdef WSX_AVX2_LOOPS
// Eight pixels at a time with AVX2 gathers, the same integer arithmetic:
// top * (65536 - ty) + bottom * ty = top * 65536 + (bottom - top) * ty.
// The upper row's pair is read as the low bytes of four at p, the lower
// row's as the high bytes of four ending at p[stride + 1], so no read leaves
// the rows the pixel's neighbours lie on. Returns the pixels done.
__attribute__((target("avx2"))) int sampleFixedPointAvx2(const std::uint8_t* pixels, std::size_t stride,
                                                         std::int64_t fx, std::int64_t fy, std::int64_t du,
                                                         std::int64_t dv, int count, std::uint8_t* out)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i laneU = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(du)));
    const __m256i laneV = _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(dv)));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF), byte = _mm256_set1_epi32(0xFF), one = _mm256_set1_epi32(65536);
    const __m256i strideSplat = _mm256_set1_epi32(int(stride));
    const __m256i half = _mm256_set1_epi32(1 << 23);
    const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i blockU = _mm256_set1_epi32(int(8 * du)), blockV = _mm256_set1_epi32(int(8 * dv));
    int done = 0;
    // Stretches of at most 1024 pixels, fewer where a step or the rows they
    // cross would take the lanes' positions (from the whole part of the
    // stretch's first pixel, moved on by eight steps a block) or their
    // offsets from the stretch's first pixel past 2^30.
    const std::int64_t stepU = du < 0 ? -du : du, stepV = dv < 0 ? -dv : dv;
    const std::int64_t largestStep = std::max<std::int64_t>(std::max(stepU, stepV), 1);
    const std::int64_t rowSpan = std::max<std::int64_t>((std::int64_t(1) << 30) / std::int64_t(stride + 1) - 2, 1);
    const std::int64_t fitting = std::min(std::min<std::int64_t>(1024, (std::int64_t(1) << 30) / largestStep),
                                          rowSpan * 65536 / std::max<std::int64_t>(stepV, 1));
    const int stretch = int(std::max<std::int64_t>(8, fitting & ~std::int64_t(7)));
    while (done + 8 <= count)
    {
        const std::int64_t bx = fx + done * du, by = fy + done * dv;
        const std::uint8_t* base = pixels + std::size_t(by >> 16) * stride + std::size_t(bx >> 16);
        __m256i lx = _mm256_add_epi32(_mm256_set1_epi32(int(bx & 0xFFFF)), laneU);
        __m256i ly = _mm256_add_epi32(_mm256_set1_epi32(int(by & 0xFFFF)), laneV);
        const int end = done + std::min(count - done, stretch);
        for (; done + 8 <= end; done += 8, lx = _mm256_add_epi32(lx, blockU), ly = _mm256_add_epi32(ly, blockV))
        {
            const __m256i tx = _mm256_and_si256(lx, low16), ty = _mm256_and_si256(ly, low16);
            const __m256i offset =
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(ly, 16), strideSplat), _mm256_srai_epi32(lx, 16));
            const __m256i upper = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), offset, 1);
            const __m256i lower = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base + stride - 2), offset, 1);
            const __m256i a = _mm256_and_si256(upper, byte), b = _mm256_and_si256(_mm256_srli_epi32(upper, 8), byte);
            const __m256i c = _mm256_and_si256(_mm256_srli_epi32(lower, 16), byte), d = _mm256_srli_epi32(lower, 24);
            const __m256i left = _mm256_sub_epi32(one, tx);
            const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(a, left), _mm256_mullo_epi32(b, tx));
            const __m256i bottom = _mm256_add_epi32(_mm256_mullo_epi32(c, left), _mm256_mullo_epi32(d, tx));
            // (top (65536 - ty) + bottom ty + 2^31) >> 32 in 32-bit lanes: with
            // top = 256 th + tl (and bottom alike), the sum is 256 u + l for
            // u = th (65536 - ty) + bh ty (below 2^32) and l = tl (65536 - ty)
            // + bl ty (below 2^24), so the value is (u + 2^23 + (l >> 8)) >> 24.
            const __m256i above = _mm256_sub_epi32(one, ty);
            const __m256i u = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(top, 8), above),
                                               _mm256_mullo_epi32(_mm256_srli_epi32(bottom, 8), ty));
            const __m256i l = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(top, byte), above),
                                               _mm256_mullo_epi32(_mm256_and_si256(bottom, byte), ty));
            const __m256i values =
                _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(u, half), _mm256_srli_epi32(l, 8)), 24);
            // Each 128-bit half's four values into its first four bytes, the
            // two halves side by side.
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(values, lowBytes),
                                                              _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm256_castsi256_si128(bytes));
        }
    }
    return done;
}
#endif
} // namespace

void sampleFixedPoint(const std::uint8_t* pixels, std::size_t stride, std::int64_t fx, std::int64_t fy, std::int64_t du,
                      std::int64_t dv, int count, std::uint8_t* out)
{
    int done = 0;
#ifdef WSX_AVX2_LOOPS
    if (useAvx2())
        done = sampleFixedPointAvx2(pixels, stride, fx, fy, du, dv, count, out);
#endif
    sampleFixedPointScalar(pixels, stride, fx + done * du, fy + done * dv, du, dv, count - done, out + done);
}

std::optional<BarFrame> BarFrame::measure(const platform::ImageView& page, const BarRegion& region, double dotsPerInch)
{
    platform::requireAdjacentPixels(page);
    // Only the bar-like tiles (text beside the bars would lean the
    // direction), at most kTensorTiles of them spread over the region.
    Tensor tensor;
    const std::size_t step = (region.tiles.size() + kTensorTiles - 1) / kTensorTiles;
    for (std::size_t t = 0; t < region.tiles.size(); t += std::max<std::size_t>(1, step))
        addTileTensor(page, region.tiles[t], tensor);
    if (!tensor.coherent())
        return std::nullopt;
    const double angle = tensor.angle();
    double ux = std::cos(angle), uy = std::sin(angle);
    if (region.barsUpright != (std::fabs(ux) >= std::fabs(uy)))
        return std::nullopt;
    if ((region.barsUpright && ux < 0) || (!region.barsUpright && uy < 0))
        ux = -ux, uy = -uy;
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
    // The margins are all the quiet zone a reader sees: a patch needs a
    // wide bar's width, 0.35 of its length; small symbols a quarter inch.
    const double quarterInch = dotsPerInch > 0 ? 0.25 * dotsPerInch : 0;
    const double marginAcross = std::max({double(kMargin), 0.35 * (a1 - a0), quarterInch});
    const double marginAlong = kMarginAlong;
    a0 -= marginAcross, a1 += marginAcross, b0 -= marginAlong, b1 += marginAlong;

    BarFrame frame;
    frame.m_AcrossX = ux, frame.m_AcrossY = uy, frame.m_AlongX = vx, frame.m_AlongY = vy;
    frame.m_OriginX = cx + a0 * ux + b0 * vx;
    frame.m_OriginY = cy + a0 * uy + b0 * vy;
    frame.m_Width = int(std::ceil(a1 - a0));
    frame.m_Height = int(std::ceil(b1 - b0));
    // Axis-aligned to within a quarter pixel over the frame: nearest pixels.
    frame.m_Straight = std::min(std::fabs(ux), std::fabs(uy)) * double(std::max(frame.m_Width, frame.m_Height)) < 0.25;
    return frame;
}

void BarFrame::sampleRow(const platform::ImageView& page, int j, std::uint8_t* out) const
{
    const int width = int(page.width()), height = int(page.height());
    const std::size_t stride = page.rowStride();
    const std::uint8_t* pixels = page.row(0);
    // Frame pixel (i, j) samples page point (i + 0.5) u + (j + 0.5) v from
    // the origin, between pixel centres.
    const double rowX = m_OriginX + 0.5 * m_AcrossX + (j + 0.5) * m_AlongX - 0.5;
    const double rowY = m_OriginY + 0.5 * m_AcrossY + (j + 0.5) * m_AlongY - 0.5;
    if (m_Straight)
    {
        // Nearest pixels: a run of a page row, or of a page column.
        const int stepX = int(std::lround(m_AcrossX)), stepY = int(std::lround(m_AcrossY));
        const int x0 = int(std::lround(rowX)), y0 = int(std::lround(rowY));
        int i0 = 0, i1 = m_Width;
        auto inside = [&](int start, int step, int size) {
            if (step == 0)
            {
                if (start < 0 || start >= size)
                    i1 = i0;
                return;
            }
            // start + i * step in [0, size): i in [lo, hi).
            const int lo = step > 0 ? -start : start - (size - 1);
            const int hi = step > 0 ? size - start : start + 1;
            i0 = std::max(i0, lo), i1 = std::min(i1, hi);
        };
        inside(x0, stepX, width);
        inside(y0, stepY, height);
        i1 = std::max(i0, i1);
        std::fill(out, out + i0, std::uint8_t(255));
        std::fill(out + i1, out + m_Width, std::uint8_t(255));
        const std::ptrdiff_t step = std::ptrdiff_t(stepY) * std::ptrdiff_t(stride) + stepX;
        const std::uint8_t* p = pixels + (std::ptrdiff_t(y0) + std::ptrdiff_t(i0) * stepY) * std::ptrdiff_t(stride) +
                                x0 + std::ptrdiff_t(i0) * stepX;
        if (step == 1)
            std::copy(p, p + (i1 - i0), out + i0);
        else
            for (int i = i0; i < i1; ++i, p += step)
                out[i] = *p;
        return;
    }
    // Bilinear, stepping in 16.16 fixed point; the part of the row whose four
    // neighbours lie inside the page (with a pixel to spare) is found first.
    constexpr double kOne = 65536.0;
    double from = 0, to = m_Width;
    auto limit = [&](double start, double step, int size) {
        if (std::fabs(step) < 1e-12)
        {
            if (start < 1 || start > size - 3)
                to = from;
            return;
        }
        const double lo = (1 - start) / step, hi = (size - 3 - start) / step;
        from = std::max(from, std::ceil(std::min(lo, hi)));
        to = std::min(to, std::floor(std::max(lo, hi)) + 1);
    };
    limit(rowX, m_AcrossX, width);
    limit(rowY, m_AcrossY, height);
    const int i0 = int(std::clamp(from, 0.0, double(m_Width)));
    const int i1 = std::max(i0, int(std::clamp(to, 0.0, double(m_Width))));
    std::fill(out, out + i0, std::uint8_t(255));
    std::fill(out + i1, out + m_Width, std::uint8_t(255));
    const std::int64_t du = std::llround(m_AcrossX * kOne), dv = std::llround(m_AcrossY * kOne);
    const std::int64_t fx = std::llround((rowX + i0 * m_AcrossX) * kOne);
    const std::int64_t fy = std::llround((rowY + i0 * m_AcrossY) * kOne);
    sampleFixedPoint(pixels, stride, fx, fy, du, dv, i1 - i0, out + i0);
}

GrayImage BarFrame::sample(const platform::ImageView& page) const
{
    GrayImage pixels(m_Width, m_Height);
    for (int j = 0; j < m_Height; ++j)
        sampleRow(page, j, pixels.row(j));
    return pixels;
}

namespace
{
// The ends of the run of rows about `row` whose averaged columns lie on the
// `dark` side of `threshold`, passing over at most `gap` rows of the other.
BarEnds measureRunEnds(const GrayImage& frame, double center, double halfWidth, int row, double threshold, int reach,
                       bool dark, int gap)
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
    auto inside = [&](int j) { return (value(j) < threshold) == dark; };
    // The crossing between a row `in` of the run and the row next to it.
    auto crossing = [&](int in, int out) {
        const double a = value(in), b = value(out);
        const double share = a != b ? std::clamp((threshold - a) / (b - a), 0.0, 1.0) : 0.5;
        return in + (out - in) * share;
    };
    // The last row of the run from `row` on in steps of `step`, up to `limit`.
    auto follow = [&](int step, int limit) {
        int j = row;
        for (;;)
        {
            int next = j + step, skipped = 0;
            while (next != limit + step && !inside(next) && skipped < gap)
                next += step, ++skipped;
            if (next == limit + step || !inside(next))
                return j;
            j = next;
        }
    };
    BarEnds ends;
    const int upLimit = std::max(0, row - reach), downLimit = std::min(frame.height() - 1, row + reach);
    int j = row > upLimit ? follow(-1, upLimit) : row;
    ends.top = j > upLimit ? crossing(j, j - 1) : double(j);
    j = row < downLimit ? follow(1, downLimit) : row;
    ends.bottom = j < downLimit ? crossing(j, j + 1) : double(j);
    // Positions are pixel centres: row j spans [j, j + 1).
    ends.top += 0.5, ends.bottom += 0.5;
    return ends;
}
} // namespace

BarEnds measureBarEnds(const GrayImage& frame, double center, double halfWidth, int row, double threshold, int reach,
                       int gap)
{
    return measureRunEnds(frame, center, halfWidth, row, threshold, reach, true, gap);
}

BarEnds measureSpaceEnds(const GrayImage& frame, double center, double halfWidth, int row, double threshold, int reach,
                         int gap)
{
    return measureRunEnds(frame, center, halfWidth, row, threshold, reach, false, gap);
}

double BarFrame::readingAngle(bool reversed) const
{
    const double degrees = std::atan2(m_AcrossY, m_AcrossX) * 180.0 / M_PI;
    return reversed ? (degrees > 0 ? degrees - 180 : degrees + 180) : degrees;
}
} // namespace barcode
} // namespace wsximaging
