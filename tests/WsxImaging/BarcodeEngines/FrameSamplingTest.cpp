// The bilinear sampling of a frame's rows in 16.16 fixed point: eight
// points at a time where the processor allows, pixel by pixel elsewhere;
// either way every value is the documented formula's, on rows running in
// every direction and of every length about the eight-point blocks, up to
// the page's last pixels, and on rows long enough to be sampled in several
// stretches.
#include "WsxImaging/BarcodeEngines/BarFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace wsximaging::barcode;

namespace
{
std::uint8_t expectedValue(const std::vector<std::uint8_t>& page, std::size_t stride, std::int64_t fx, std::int64_t fy)
{
    const std::uint64_t tx = std::uint64_t(fx & 0xFFFF), ty = std::uint64_t(fy & 0xFFFF);
    const std::uint8_t* p = page.data() + std::size_t(fy >> 16) * stride + std::size_t(fx >> 16);
    const std::uint64_t top = p[0] * (65536 - tx) + p[1] * tx;
    const std::uint64_t bottom = p[stride] * (65536 - tx) + p[stride + 1] * tx;
    return std::uint8_t((top * (65536 - ty) + bottom * ty + (1ull << 31)) >> 32);
}
// `count` points sampled from (x0, y0) on in steps of (ux, uy) are each the
// formula's value, and nothing is written past them.
void expectFormulaAlongRow(const std::vector<std::uint8_t>& page, std::size_t stride, double x0, double y0, double ux,
                           double uy, int count)
{
    const std::int64_t fx = std::llround(x0 * 65536), fy = std::llround(y0 * 65536);
    const std::int64_t du = std::llround(ux * 65536), dv = std::llround(uy * 65536);
    std::vector<std::uint8_t> out(std::size_t(count) + 1, 7);
    sampleFixedPoint(page.data(), stride, fx, fy, du, dv, count, out.data());
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(out[std::size_t(i)], expectedValue(page, stride, fx + i * du, fy + i * dv))
            << ux << "," << uy << " count " << count << " point " << i;
    EXPECT_EQ(out.back(), 7) << "written past the row";
}
} // namespace

TEST(FrameSampling, EveryPointIsTheFixedPointFormulasValue)
{
    constexpr std::size_t kWidth = 61, kHeight = 47;
    std::mt19937 random(11);
    // Random grey with patches of one value (paper, the inside of bars).
    std::vector<std::uint8_t> page(kWidth * kHeight);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = (i / 7) % 3 == 0 ? std::uint8_t(240) : std::uint8_t(random());
    const struct
    {
        double ux, uy;
    } directions[] = {{1, 0}, {0, 1}, {0.9997, 0.0227}, {0.9997, -0.0227}, {-0.95, 0.31}, {0.31, -0.95}, {-1, 0}};
    std::uniform_real_distribution<double> fraction(0, 1);
    for (const auto& direction : directions)
        for (int count = 0; count <= 26; ++count)
        {
            // A start whose points all stay in [1, size - 3], with the row's
            // last points at the page's far edge where the direction allows.
            const double reachX = direction.ux * (count - 1), reachY = direction.uy * (count - 1);
            const double x0 = reachX >= 0 ? (kWidth - 3 - reachX) - 0.999 * fraction(random) : 1 - reachX;
            const double y0 = reachY >= 0 ? (kHeight - 3 - reachY) - 0.999 * fraction(random) : 1 - reachY;
            expectFormulaAlongRow(page, kWidth, x0, y0, direction.ux, direction.uy, count);
        }
}

TEST(FrameSampling, LongRowsKeepTheFormulasValueAcrossStretches)
{
    // Rows of a thousand pixels and more are sampled in stretches, each
    // with its own starting place: lengths about a stretch's end, slanted
    // either way and read backwards.
    constexpr std::size_t kWidth = 2600, kHeight = 130;
    std::mt19937 random(5);
    std::vector<std::uint8_t> page(kWidth * kHeight);
    for (std::uint8_t& value : page)
        value = std::uint8_t(random());
    const struct
    {
        double ux, uy;
    } directions[] = {{0.9997, 0.0227}, {0.9997, -0.0227}, {-0.9997, 0.0227}, {-1, 0}};
    for (const auto& direction : directions)
        for (int count : {1023, 1024, 1025, 1031, 2056, 2500})
        {
            const double reachX = direction.ux * (count - 1), reachY = direction.uy * (count - 1);
            const double x0 = reachX >= 0 ? 1.3 : 1.3 - reachX, y0 = reachY >= 0 ? 2.6 : 2.6 - reachY;
            expectFormulaAlongRow(page, kWidth, x0, y0, direction.ux, direction.uy, count);
        }
}
