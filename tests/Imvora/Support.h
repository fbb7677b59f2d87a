// Shared helpers of the raw-image tests: a guard that relaxes the processing
// constraints for small images, the sizes the models are checked on, random
// images, and plain pixel access.
#pragma once

#include "Imvora/RawImage.h"

#include <random>
#include <vector>

namespace imvoratest
{
using imvora::RawImage;

struct Size
{
    int width, height;
};
/// The image sizes the models are checked on: one pixel, single rows and
/// columns, odd and even sides.
inline constexpr Size kSizes[] = {{1, 1}, {1, 5}, {6, 1}, {2, 3}, {7, 5}, {13, 11}, {31, 17}};

/// Lowers the processing constraints for small test images (the aspect
/// ratio only when given) and restores them.
class ConstraintGuard
{
public:
    explicit ConstraintGuard(int minSize, double maxRatio = RawImage::maxAspectRatio())
        : m_Size(RawImage::minSize()), m_Ratio(RawImage::maxAspectRatio())
    {
        RawImage::constrainSize(minSize);
        RawImage::constrainAspectRatio(maxRatio);
    }
    ~ConstraintGuard()
    {
        RawImage::constrainSize(m_Size);
        RawImage::constrainAspectRatio(m_Ratio);
    }
    ConstraintGuard(const ConstraintGuard&) = delete;
    ConstraintGuard& operator=(const ConstraintGuard&) = delete;

private:
    int m_Size;
    double m_Ratio;
};

inline RawImage randomImage(int width, int height, int channels, std::mt19937& random)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * channels);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return RawImage(width, height, channels, bytes.data());
}

inline RawImage binaryImage(int width, int height, std::mt19937& random, int blackPercent)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height);
    for (auto& b : bytes)
        b = static_cast<int>(random() % 100) < blackPercent ? 0 : 255;
    return RawImage(width, height, 1, bytes.data());
}

inline std::vector<std::uint8_t> pixels(const RawImage& image)
{
    return std::vector<std::uint8_t>(image.data(),
                                     image.data() + static_cast<std::size_t>(image.step()) * image.height());
}

inline int at(const RawImage& image, int x, int y, int channel = 0)
{
    return image
        .data()[static_cast<std::size_t>(y) * image.step() + static_cast<std::size_t>(x) * image.channels() + channel];
}
} // namespace imvoratest
