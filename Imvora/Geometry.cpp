/*
 *  Geometry.cpp
 *
 *  Turning, cropping and resampling of RawImage.
 *
 *      rotate(), rot90(), rot180()            quarter and half turns
 *      crop(), autoCrop(), cropWithPadding()   crop in place
 *      cropCalcRect()                          rectangle of the dark content
 *      extractRect_uc()                        copy of a rectangle
 *      resize()                                bilinear resampling
 *      decimate(), decimateToGray()            nearest-neighbour reduction
 *
 *  Sizes that multiply are computed in 64 bits; RawImage::init refuses
 *  images beyond 2^31 - 1 bytes, so every offset fits its pixel array.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imvora
{
namespace
{
// The size missing from (width, height) that keeps the source's aspect ratio.
void deriveMissingSize(int sourceWidth, int sourceHeight, int& width, int& height)
{
    if (width == 0)
        width = static_cast<int>(static_cast<long long>(sourceWidth) * height / sourceHeight);
    else if (height == 0)
        height = static_cast<int>(static_cast<long long>(sourceHeight) * width / sourceWidth);
}
} // namespace

/*!
 *  rotate()
 *
 *      degrees   90, 180, 270 or -90 (clockwise); other angles do nothing
 *
 *  Notes:
 *      (1) Only when the processing constraints hold.
 */
void RawImage::rotate(int degrees)
{
    if (!checkProcessingConstraints())
        return;
    if (degrees == 90)
        rot90(false);
    else if (degrees == 180)
        rot180();
    else if (degrees == 270 || degrees == -90)
        rot90(true);
}

/*!
 *  rot90()
 *
 *      counterClockwise   false: output (column j, row i) is input (column i,
 *                         row height - 1 - j); true: input (column
 *                         width - 1 - i, row j)
 *
 *  Notes:
 *      (1) A four-channel image loses its alpha first.
 */
void RawImage::rot90(bool counterClockwise)
{
    if (m_Channels == 4)
        colorize(false);
    const int channels = m_Channels;
    RawImage result;
    result.init(m_Height, m_Width, channels, nullptr, 0, false);
    for (int i = 0; i < result.m_Height; ++i)
    {
        std::uint8_t* out = result.row_ucx(i);
        for (int j = 0; j < result.m_Width; ++j, out += channels)
        {
            const std::uint8_t* in = counterClockwise ? pixel_ucx(m_Width - 1 - i, j) : pixel_ucx(i, m_Height - 1 - j);
            std::memcpy(out, in, static_cast<std::size_t>(channels));
        }
    }
    const bool binary = m_IsBinary;
    claim(result);
    m_IsBinary = binary;
}

/*!
 *  rot180()
 *
 *  Notes:
 *      (1) Reverses the order of whole pixels in place; the bytes of each
 *          pixel (alpha included) stay together.
 */
void RawImage::rot180()
{
    const int channels = m_Channels;
    std::uint8_t* first = m_Pixels.data();
    std::uint8_t* last = first + (static_cast<std::int64_t>(m_PixelCount) - 1) * channels;
    std::uint8_t swapped[4];
    for (; first < last; first += channels, last -= channels)
    {
        std::memcpy(swapped, first, static_cast<std::size_t>(channels));
        std::memcpy(first, last, static_cast<std::size_t>(channels));
        std::memcpy(last, swapped, static_cast<std::size_t>(channels));
    }
}

void RawImage::crop(int left, int top, int right, int bottom)
{
    if (!checkProcessingConstraints())
        return;
    cropWithPadding(left, top, right, bottom, -1, 0);
}

void RawImage::autoCrop(double minFraction, double marginFraction)
{
    if (!checkProcessingConstraints())
        return;
    cropWithPadding(-1, 0, 0, 0, minFraction, marginFraction);
}

/*!
 *  cropWithPadding()
 *
 *      left, top, right, bottom   the rectangle, corners in any order; when
 *                                 any lies outside 0..width or 0..height the
 *                                 content rectangle is taken instead
 *      minFraction, marginFraction  for cropCalcRect()
 *
 *  Notes:
 *      (1) Only when the processing constraints hold.  An empty rectangle or
 *          the whole image changes nothing.
 *      (2) The rows of the rectangle move to the start of the pixel array.
 */
void RawImage::cropWithPadding(int left, int top, int right, int bottom, double minFraction, double marginFraction)
{
    if (!checkProcessingConstraints())
        return;
    CropRect rect;
    if (left >= 0 && left <= m_Width && right >= 0 && right <= m_Width && top >= 0 && top <= m_Height && bottom >= 0 &&
        bottom <= m_Height)
        rect = CropRect(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom));
    else
        rect = cropCalcRect(minFraction, marginFraction);

    if (rect.top >= rect.bottom || rect.left >= rect.right)
        return;
    if (rect.left == 0 && rect.top == 0 && rect.right == m_Width && rect.bottom == m_Height)
        return;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int stride = width * m_Channels;
    std::uint8_t* base = m_Pixels.data();
    for (int r = 0; r < height; ++r)
        std::memmove(base + static_cast<std::int64_t>(r) * stride, pixel_ucx(rect.left, rect.top + r),
                     static_cast<std::size_t>(stride));
    m_Width = width;
    m_Height = height;
    m_Stride = stride;
    m_PixelCount = width * height;
    m_Pixels.setCount(m_PixelCount * m_Channels + 4);
}

/*!
 *  cropCalcRect()
 *
 *      minFraction      share of a column's (row's) pixels that must be dark
 *                       for it to hold content; outside (0, 1] it is 0.01
 *      marginFraction   margin added around the content, as a share of the
 *                       width (height); outside [0, 1] it is 0.02
 *
 *  Return: (left, top, right, bottom), right and bottom exclusive;
 *          (width, height, 0, 0) when nothing is dark; (0, 0, 0, 0) when the
 *          image fails the processing constraints.
 *
 *  Notes:
 *      (1) A non-binary image is measured on a copy binarised with
 *          adaptiveThreshold(29, 0, false).
 */
CropRect RawImage::cropCalcRect(double minFraction, double marginFraction) const
{
    if (!checkProcessingConstraints())
        return CropRect();
    if (!(minFraction > 0 && minFraction <= 1))
        minFraction = 0.01;
    if (!(marginFraction >= 0 && marginFraction <= 1))
        marginFraction = 0.02;

    RawImage binarised;
    const RawImage* image = this;
    if (!m_IsBinary)
    {
        binarised = *this;
        binarised.adaptiveThreshold(29, 0, false);
        image = &binarised;
    }
    const int width = image->m_Width;
    const int height = image->m_Height;
    const int channels = image->m_Channels;
    std::vector<int> columnDark(static_cast<std::size_t>(width), 0);
    std::vector<int> rowDark(static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* p = image->row_ucx(y);
        for (int x = 0; x < width; ++x, p += channels)
            if (*p != 255)
            {
                ++columnDark[x];
                ++rowDark[y];
            }
    }
    const int mx = static_cast<int>(marginFraction * width);
    const int my = static_cast<int>(marginFraction * height);
    const int columnNeed = static_cast<int>(minFraction * height);
    const int rowNeed = static_cast<int>(minFraction * width);

    CropRect rect(width, height, 0, 0);
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
        if (columnDark[x] >= columnNeed)
        {
            if (first < 0)
                first = x;
            last = x;
        }
    if (first >= 0)
    {
        rect.left = std::max(0, first - mx);
        rect.right = std::min(last + 1 + mx, width);
    }
    first = last = -1;
    for (int y = 0; y < height; ++y)
        if (rowDark[y] >= rowNeed)
        {
            if (first < 0)
                first = y;
            last = y;
        }
    if (first >= 0)
    {
        rect.top = std::max(0, first - my);
        rect.bottom = std::min(last + 1 + my, height);
    }
    return rect;
}

/*!
 *  extractRect_uc()
 *
 *      out                        receives the rectangle, this image's channels
 *      left, top, right, bottom   right and bottom exclusive
 *
 *  Return: false (out untouched) when this image fails the processing
 *          constraints or the rectangle is empty or not inside.
 */
bool RawImage::extractRect_uc(RawImage& out, int left, int top, int right, int bottom) const
{
    if (!checkProcessingConstraints() || left < 0 || top < 0 || right > m_Width || bottom > m_Height || left >= right ||
        top >= bottom)
        return false;
    RawImage result;
    result.init(right - left, bottom - top, m_Channels, nullptr, 0, false);
    for (int r = 0; r < result.m_Height; ++r)
        std::memcpy(result.row_ucx(r), row_ucx(top + r) + static_cast<std::int64_t>(left) * m_Channels,
                    static_cast<std::size_t>(result.m_Stride));
    out.claim(result);
    return true;
}

/*!
 *  resize()
 *
 *      width, height   the new size; one of them 0 keeps the aspect ratio
 *
 *  Notes:
 *      (1) Only when the processing constraints hold.  A four-channel image
 *          loses its alpha first.
 *      (2) Output row Y reads source rows y0 = Y (height - 1) / (H - 1) and,
 *          when the remainder fy is not 0, y0 + 1; columns likewise.  Each
 *          byte is ((A (H - fy) + C fy) (W - fx) + (B (H - fy) + D fy) fx) / (W H),
 *          in 64 bits.
 *      (3) A single output row (column) reads source row (column) 1, or 0
 *          for a source of one row (column).
 */
void RawImage::resize(int width, int height)
{
    if (!checkProcessingConstraints())
        return;
    width = std::max(width, 0);
    height = std::max(height, 0);
    if ((width == 0 && height == 0) || m_Width == 0 || m_Height == 0)
        return;
    deriveMissingSize(m_Width, m_Height, width, height);
    if (width == 0 || height == 0)
        return;
    if (m_Channels == 4)
        colorize(false);

    const int channels = m_Channels;
    const long long W = width, H = height;
    std::vector<int> x0(static_cast<std::size_t>(width)), x1(static_cast<std::size_t>(width));
    std::vector<long long> fx(static_cast<std::size_t>(width));
    for (int X = 0; X < width; ++X)
    {
        if (width == 1)
        {
            x0[X] = x1[X] = std::min(1, m_Width - 1);
            fx[X] = 0;
            continue;
        }
        const long long scaled = X * static_cast<long long>(m_Width - 1);
        x0[X] = static_cast<int>(scaled / (W - 1));
        fx[X] = scaled % (W - 1);
        x1[X] = std::min(x0[X] + 1, m_Width - 1);
    }
    RawImage result;
    result.init(width, height, channels, nullptr, 0, false);
    const long long divisor = W * H;
    for (int Y = 0; Y < height; ++Y)
    {
        int y0, y1;
        long long fy;
        if (height == 1)
        {
            y0 = y1 = std::min(1, m_Height - 1);
            fy = 0;
        }
        else
        {
            const long long scaled = Y * static_cast<long long>(m_Height - 1);
            y0 = static_cast<int>(scaled / (H - 1));
            fy = scaled % (H - 1);
            y1 = fy != 0 ? std::min(y0 + 1, m_Height - 1) : y0;
        }
        const std::uint8_t* top = row_ucx(y0);
        const std::uint8_t* bottom = row_ucx(y1);
        std::uint8_t* out = result.row_ucx(Y);
        for (int X = 0; X < width; ++X)
        {
            const std::uint8_t* a = top + static_cast<std::int64_t>(x0[X]) * channels;
            const std::uint8_t* b = top + static_cast<std::int64_t>(x1[X]) * channels;
            const std::uint8_t* c = bottom + static_cast<std::int64_t>(x0[X]) * channels;
            const std::uint8_t* d = bottom + static_cast<std::int64_t>(x1[X]) * channels;
            for (int k = 0; k < channels; ++k)
            {
                const long long left = a[k] * (H - fy) + c[k] * fy;
                const long long right = b[k] * (H - fy) + d[k] * fy;
                *out++ = static_cast<std::uint8_t>((left * (W - fx[X]) + right * fx[X]) / divisor);
            }
        }
    }
    claim(result);
}

/*!
 *  decimate()
 *
 *      width, height   the size of out; one of them 0 keeps the aspect ratio
 *      out             receives the reduction, this image's channels
 *
 *  Notes:
 *      (1) Output column i copies source column (W + 2 i width) / (2 W), the
 *          nearest with halves rounded up; rows likewise.  An enlargement
 *          keeps to the last column (row).
 */
void RawImage::decimate(int width, int height, RawImage& out) const
{
    if (!checkProcessingConstraints())
        return;
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == 0 && height == 0)
        return;
    deriveMissingSize(m_Width, m_Height, width, height);
    if (width == 0 || height == 0)
        return;
    const int channels = m_Channels;
    std::vector<int> column(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i)
        column[i] = static_cast<int>(std::min<long long>((width + 2LL * i * m_Width) / (2LL * width), m_Width - 1));
    RawImage result;
    result.init(width, height, channels, nullptr, 0, false);
    for (int j = 0; j < height; ++j)
    {
        const int row =
            static_cast<int>(std::min<long long>((height + 2LL * j * m_Height) / (2LL * height), m_Height - 1));
        const std::uint8_t* in = row_ucx(row);
        std::uint8_t* o = result.row_ucx(j);
        for (int i = 0; i < width; ++i, o += channels)
            std::memcpy(o, in + static_cast<std::int64_t>(column[i]) * channels, static_cast<std::size_t>(channels));
    }
    result.m_IsBinary = m_IsBinary;
    out.claim(result);
}

/*!
 *  decimateToGray()
 *
 *      step   1 or more: out pixel (x, y) is the grey value of input pixel
 *             (x step, y step)
 *      out    receives (width / step) x (height / step) grey pixels
 *
 *  Notes:
 *      (1) Colour pixels give (29 B + 150 G + 77 R) >> 8.  Nothing happens
 *          when either size would be 0.
 */
void RawImage::decimateToGray(int step, RawImage& out) const
{
    if (!checkProcessingConstraints() || step < 1)
        return;
    const int width = m_Width / step;
    const int height = m_Height / step;
    if (width == 0 || height == 0)
        return;
    RawImage result;
    result.init(width, height, 1, nullptr, 0, false);
    for (int y = 0; y < height; ++y)
    {
        std::uint8_t* o = result.row_ucx(y);
        const std::uint8_t* in = row_ucx(y * step);
        const std::int64_t advance = static_cast<std::int64_t>(step) * m_Channels;
        for (int x = 0; x < width; ++x, in += advance)
            o[x] = m_Channels == 1 ? in[0] : static_cast<std::uint8_t>((29 * in[0] + 150 * in[1] + 77 * in[2]) >> 8);
    }
    out.claim(result);
}
} // namespace imvora
