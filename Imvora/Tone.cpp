/*
 *  Tone.cpp
 *
 *  Tone curve and measures of RawImage.
 *
 *      contrastBrightness()   a contrast or brightness curve applied to the
 *                             grey value, or to the lightness of colour
 *                             pixels (hue and saturation kept)
 *      compareTo()            correlation with another image
 *      imageNorms()           mean and standard deviation
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace imvora
{
namespace
{
// X component of the hue wheel in 1/256: rises over 0..60 and falls over
// 60..120 degrees of each third of the wheel.
struct XPart1Scale256LUT
{
    int values[360];
    XPart1Scale256LUT()
    {
        for (int hue = 0; hue < 360; ++hue)
        {
            const int r = hue % 120;
            values[hue] = r <= 60 ? 256 * r / 60 : 256 - 256 * (r - 60) / 60;
        }
    }
};
const XPart1Scale256LUT kXPart;

std::uint8_t clampByte(long long v)
{
    return static_cast<std::uint8_t>(std::min<long long>(255, std::max<long long>(0, v)));
}
} // namespace

/*!
 *  contrastBrightness()
 *
 *      contrast     -255..254 sensible; positive values steepen the curve
 *                   around mid-grey, negative ones flatten it
 *      brightness   added to every grey value; ignored when contrast is not 0
 *
 *  Notes:
 *      (1) Both 0 change nothing; nor do an image failing the processing
 *          constraints and a binary image.
 *      (2) With contrast c > 0: T[i] = ((2i - 255) 255 / (255 - min(c, 254))
 *          + 255) / 2; with c < 0 the factor is (255 + c) / 255 (at least 0),
 *          so a negative contrast lowers the contrast.
 *      (3) Colour pixels: lightness L = (max + min) / 2 goes through the
 *          table; hue (whole degrees) and saturation are kept; the alpha
 *          byte is left alone.
 */
void RawImage::contrastBrightness(int contrast, int brightness)
{
    if (contrast == 0 && brightness == 0)
        return;
    if (!checkProcessingConstraints() || m_IsBinary)
        return;

    int table[256];
    for (int i = 0; i < 256; ++i)
    {
        long long value;
        if (contrast != 0)
        {
            const long long e = contrast > 0 ? 255 : std::max(0, 255 + contrast);
            const long long f = contrast > 0 ? 255 - std::min(contrast, 254) : 255;
            value = ((2LL * i - 255) * e / f + 255) / 2;
        }
        else
        {
            value = static_cast<long long>(i) + brightness;
        }
        table[i] = clampByte(value);
    }

    std::uint8_t* p = m_Pixels.data();
    if (m_Channels == 1)
    {
        for (int k = 0; k < m_PixelCount; ++k)
            p[k] = static_cast<std::uint8_t>(table[p[k]]);
        return;
    }
    for (int k = 0; k < m_PixelCount; ++k, p += m_Channels)
    {
        const int blue = p[0], green = p[1], red = p[2];
        const int mx = std::max(red, std::max(green, blue));
        const int mn = std::min(red, std::min(green, blue));
        const int d = mx - mn;
        const int lightness = (mx + mn) / 2;
        int hue = 0, saturation = 0;
        if (d > 0)
        {
            if (red == mx)
                hue = (green - blue) * 60 / d;
            if (green == mx)
                hue = (blue - red) * 60 / d + 120;
            if (blue == mx)
                hue = (red - green) * 60 / d + 240;
            if (hue < 0)
                hue += 360;
            hue %= 360;
            saturation = d * 256 / (256 - std::abs(mx + mn - 256));
        }
        const int l = table[lightness];
        const int v = saturation * std::min(l, 255 - l);
        const int a = l - v / 256;
        const int c = v / 128;
        const int x = c * kXPart.values[hue] / 256;
        int r, g, b;
        switch (hue / 60)
        {
        case 0:
            r = a + c, g = a + x, b = a;
            break;
        case 1:
            r = a + x, g = a + c, b = a;
            break;
        case 2:
            r = a, g = a + c, b = a + x;
            break;
        case 3:
            r = a, g = a + x, b = a + c;
            break;
        case 4:
            r = a + x, g = a, b = a + c;
            break;
        default:
            r = a + c, g = a, b = a + x;
            break;
        }
        p[0] = clampByte(b);
        p[1] = clampByte(g);
        p[2] = clampByte(r);
    }
}

/*!
 *  imageNorms()
 *
 *  Return: mean and standard deviation of the first width x height bytes
 *          (the grey values of a one-channel image); zeros when empty.
 */
MeanStdev RawImage::imageNorms() const
{
    MeanStdev norms;
    if (m_PixelCount == 0)
        return norms;
    const std::uint8_t* p = m_Pixels.data();
    long long sum = 0, squares = 0;
    for (int k = 0; k < m_PixelCount; ++k)
    {
        sum += p[k];
        squares += static_cast<long long>(p[k]) * p[k];
    }
    const double n = m_PixelCount;
    norms.mean = sum / n;
    const double variance = n * static_cast<double>(squares) - static_cast<double>(sum) * sum;
    norms.stdev = std::sqrt(std::max(0.0, variance)) / n;
    return norms;
}

/*!
 *  compareTo()
 *
 *      other   an image of this size, or a grey image about k times smaller
 *              (k the whole ratio of the heights)
 *
 *  Return: Pearson correlation of this image, reduced by k and blurred, with
 *          the other; 0 when this image fails the processing constraints,
 *          when the sizes fit neither case, or when either is flat.
 *
 *  Notes:
 *      (1) An other of the same size is first reduced with decimateToGray by
 *          max(width / 100, height / 100) and blurred with perspGaussian.
 *      (2) The sums run over the area both images cover.
 */
double RawImage::compareTo(const RawImage& other) const
{
    if (!checkProcessingConstraints() || other.m_Width == 0 || other.m_Height == 0)
        return 0;
    if (other.m_Width == m_Width && other.m_Height == m_Height)
    {
        RawImage reduced;
        other.decimateToGray(std::max(1, std::max(m_Width / 100, m_Height / 100)), reduced);
        if (reduced.m_PixelCount == 0)
            return 0;
        reduced.perspGaussian();
        return compareTo(reduced);
    }
    const int k = std::min(m_Width / other.m_Width, m_Height / other.m_Height);
    if (k == 0 || k != m_Height / other.m_Height || other.m_Channels != 1)
        return 0;
    RawImage reduced;
    decimateToGray(k, reduced);
    if (reduced.m_PixelCount == 0)
        return 0;
    reduced.perspGaussian();

    const int width = std::min(reduced.m_Width, other.m_Width);
    const int height = std::min(reduced.m_Height, other.m_Height);
    double sp = 0, sq = 0;
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* p = reduced.row_ucx(y);
        const std::uint8_t* q = other.row_ucx(y);
        for (int x = 0; x < width; ++x)
        {
            sp += p[x];
            sq += q[x];
        }
    }
    const double n = static_cast<double>(width) * height;
    const double meanP = sp / n, meanQ = sq / n;
    double cross = 0, varP = 0, varQ = 0;
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* p = reduced.row_ucx(y);
        const std::uint8_t* q = other.row_ucx(y);
        for (int x = 0; x < width; ++x)
        {
            cross += (p[x] - meanP) * (q[x] - meanQ);
            varP += (p[x] - meanP) * (p[x] - meanP);
            varQ += (q[x] - meanQ) * (q[x] - meanQ);
        }
    }
    if (varP == 0 || varQ == 0)
        return 0;
    return cross / std::sqrt(varP * varQ);
}
} // namespace imvora
