/*
 *  RawImage.cpp
 *
 *  Construction, copying and channel changes of RawImage.
 *
 *      init(), constructors, operator=, claim()
 *      getData(), blit(), blitToArray(), dump(), setPixel()
 *      constrainSize(), constrainAspectRatio(), checkProcessingConstraints()
 *      grayscale(), colorize(), invert()
 *
 *  The binarisation routines are in AdaptiveThreshold.cpp.
 */
#include "Imvora/RawImage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace imvora
{
namespace
{
std::atomic<int>& minSizeSetting()
{
    static std::atomic<int> value{100};
    return value;
}

std::atomic<double>& maxAspectRatioSetting()
{
    static std::atomic<double> value{30.0};
    return value;
}
} // namespace

RawImage::RawImage()
{
    init(0, 0, 1, nullptr, 0, false);
}

RawImage::RawImage(int width, int height, int channels, const std::uint8_t* data, int sourceStride)
{
    init(width, height, channels, data, sourceStride, true);
}

RawImage::RawImage(const RawImage& other)
{
    // Passing false skips the byte scan and the mark is copied after instead; the other image's
    // stride lets its rows go over in one copy.
    init(other.m_Width, other.m_Height, other.m_Channels, other.m_Pixels.data(), other.m_Stride, false);
    m_IsBinary = other.m_IsBinary;
}

RawImage& RawImage::operator=(const RawImage& other)
{
    if (this != &other)
    {
        // Copy first, then swap: if the copy throws std::length_error, this image is left as it
        // was. claim() then empties the temporary, which frees the old pixels when it goes out of
        // scope.
        RawImage copy(other);
        claim(copy);
    }
    return *this;
}

/*!
 *  init()
 *
 *      width, height     negative values become 0
 *      channels          1, 3 or 4; anything else becomes 1
 *      data              pixels to copy, or null
 *      sourceStride      bytes between the rows of data; 0 for stride
 *      checkBinary       mark the image binary when it has one channel and
 *                        every byte is 0 or 255
 *
 *  Notes:
 *      (1) The pixel array holds height x stride bytes and 4 spare bytes.
 *      (2) Throws std::length_error beyond 2^31 - 1 bytes, so that every
 *          offset fits the 32-bit counts of the array.
 */
void RawImage::init(int width, int height, int channels, const std::uint8_t* data, int sourceStride, bool checkBinary)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (channels != 1 && channels != 3 && channels != 4)
        channels = 1;
    // Sizes are worked out in 64 bits before the check. For example, 4 channels at 25000 x 25000
    // gives 2.5e9 bytes and throws, while 20000 x 20000 gives 1.6e9 bytes and passes. The throw
    // comes before any member changes.
    const std::int64_t stride = static_cast<std::int64_t>(channels) * width;
    const std::int64_t size = stride * height;
    if (size + 4 > std::numeric_limits<int>::max())
        throw std::length_error("Raw image too large");

    m_Width = width;
    m_Height = height;
    m_Channels = channels;
    m_Stride = static_cast<int>(stride);
    // This cannot overflow: size fits an int and channels is at least 1.
    m_PixelCount = width * height;
    m_IsBinary = false;
    // Pixels copied whole need no zero fill first; the spare bytes are zeroed.
    const bool copiedWhole = data && size != 0 && (sourceStride == 0 || sourceStride >= m_Stride);
    if (!m_Pixels.isBorrowed())
    {
        // An empty image gets no spare bytes. A too-small array, or an empty image, is released
        // before it is sized again.
        const int bytes = size == 0 ? 0 : static_cast<int>(size + 4);
        if (m_Pixels.capacity() < bytes || bytes == 0)
            m_Pixels.releaseData();
        if (copiedWhole)
            m_Pixels.allocateForOverwrite(bytes);
        else
            m_Pixels.ensureSpace(bytes);
        m_Pixels.setCount(bytes);
        if (copiedWhole)
            std::memset(m_Pixels.data() + size, 0, 4);
    }
    // Without data the image keeps the freshly sized array and stays unmarked.
    if (!data || size == 0)
        return;

    if (sourceStride != 0 && sourceStride != m_Stride)
    {
        // Rows are copied one by one, taking the shorter of the two strides. At width 10 with 3
        // channels (stride 30), a source stride of 32 skips 2 bytes per row, and a source stride
        // of 24 fills the first 24 bytes of each row.
        const int rowBytes = std::min(sourceStride, m_Stride);
        for (int y = 0; y < m_Height; ++y)
            std::memcpy(row_ucx(y), data + static_cast<std::int64_t>(y) * sourceStride, rowBytes);
    }
    else
    {
        std::memcpy(m_Pixels.data(), data, static_cast<std::size_t>(size));
    }

    // For one channel m_PixelCount equals size. The loop stops at the first byte that is neither 0
    // nor 255.
    if (checkBinary && m_Channels == 1)
    {
        const std::uint8_t* p = m_Pixels.data();
        bool binary = true;
        for (int i = 0; i < m_PixelCount && binary; ++i)
            binary = p[i] == 0 || p[i] == 255;
        m_IsBinary = binary;
    }
}

void RawImage::claim(RawImage& other)
{
    // Without this guard the image would swap with itself and then empty itself.
    if (this == &other)
        return;
    std::swap(m_Width, other.m_Width);
    std::swap(m_Height, other.m_Height);
    std::swap(m_Channels, other.m_Channels);
    std::swap(m_Stride, other.m_Stride);
    std::swap(m_PixelCount, other.m_PixelCount);
    std::swap(m_IsBinary, other.m_IsBinary);
    m_Pixels.swap(other.m_Pixels);
    // An empty init() releases the pixels just swapped in, unless the array is borrowed.
    other.init(0, 0, 1, nullptr, 0, false);
}

void RawImage::getData(array<std::uint8_t>& out) const
{
    // Count 0 makes copyData() start the output at index 0. A borrowed output keeps its count.
    if (!out.isBorrowed())
        out.setCount(0);
    out.copyData(0, m_Pixels.data(), 0, m_Pixels.count());
}

void RawImage::blit(const RawImage& source, int x, int y)
{
    blitToArray(m_Pixels, source, x, y);
}

void RawImage::blitToArray(array<std::uint8_t>& target, const RawImage& source, int x, int y) const
{
    // A target of at least this image's count keeps every row offset inside it. At 100 x 100, a 10
    // x 10 source at (95, 0) throws because 95 + 10 > 100.
    if (x < 0 || y < 0 || source.m_Channels != m_Channels || x + source.m_Width > m_Width ||
        y + source.m_Height > m_Height || target.count() < m_Pixels.count())
        throw std::invalid_argument("blit source outside the image");
    // With equal channels, source.m_Stride is exactly one source row, written at column x of row y
    // + r.
    for (int r = 0; r < source.m_Height; ++r)
        std::memcpy(target.data() + pixelOffset_uc(x, y + r), source.row_ucx(r), source.m_Stride);
}

bool RawImage::dump(const std::string& path) const
{
    // The unique_ptr closes the file on every return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file)
        return false;
    // Raw rows with no header; the spare bytes are not written. An empty image writes 0 bytes and
    // returns true.
    const std::size_t size = static_cast<std::size_t>(m_Stride) * m_Height;
    return std::fwrite(m_Pixels.data(), 1, size, file.get()) == size;
}

void RawImage::setPixel(int x, int y, std::uint32_t colour)
{
    if (m_Channels != 3 || x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return;
    std::uint8_t* p = pixel_ucx(x, y);
    // 0x123456 stores 0x12, 0x34 and 0x56 in bytes 0, 1 and 2.
    p[0] = static_cast<std::uint8_t>(colour >> 16);
    p[1] = static_cast<std::uint8_t>(colour >> 8);
    p[2] = static_cast<std::uint8_t>(colour);
}

void RawImage::constrainSize(int n)
{
    minSizeSetting() = std::max(n, 0);
}

void RawImage::constrainAspectRatio(double ratio)
{
    maxAspectRatioSetting() = std::max(ratio, 1.0);
}

int RawImage::minSize()
{
    return minSizeSetting();
}

double RawImage::maxAspectRatio()
{
    return maxAspectRatioSetting();
}

bool RawImage::checkProcessingConstraints() const
{
    // With the defaults, 100 x 3000 passes (ratio 30) and 100 x 3001 fails. The positive-side test
    // also rules out a division by zero when minSize() is 0.
    const int limit = minSize();
    if (m_Width <= 0 || m_Height <= 0 || m_Width < limit || m_Height < limit)
        return false;
    const double longer = std::max(m_Width, m_Height);
    const double shorter = std::min(m_Width, m_Height);
    return longer / shorter <= maxAspectRatio();
}

/*!
 *  grayscale()
 *
 *  Notes:
 *      (1) Only when the processing constraints hold.  Four channels lose
 *          their alpha first.
 *      (2) Pixels go in groups of four: the first of each group gets
 *          (7471 B + 38470 G + 19595 R) >> 16, the other three
 *          (29 B + 150 G + 77 R) >> 8; pixels after the last full group get
 *          the first formula.
 */
void RawImage::grayscale()
{
    if (!checkProcessingConstraints())
        return;
    toGray();
}

void RawImage::toGray()
{
    // Four channels go first to a new three-channel array; the grey pass after that runs in place.
    if (m_Channels == 4)
        colorize(false);
    if (m_Channels == 3)
    {
        // Output position never passes input position, so this works in place.
        grayPixels(m_Pixels.data(), m_Pixels.data(), m_PixelCount);
        m_Channels = 1;
        m_Stride = m_Width;
        // Only the count shrinks, to one byte per pixel plus 4.
        m_Pixels.setCount(m_PixelCount == 0 ? 0 : m_PixelCount + 4);
    }
    m_IsBinary = false;
}

void RawImage::grayPixels(const std::uint8_t* in, std::uint8_t* out, int pixelCount)
{
    // Both weight sets sum to a power of two (65536 and 256), so a grey input (v, v, v) gives v
    // back. With 10 pixels, 2 groups cover 8 pixels and the last 2 use the first formula.
    const int groups = pixelCount / 4;
    for (int g = 0; g < groups; ++g, in += 12, out += 4)
    {
        out[0] = static_cast<std::uint8_t>((7471 * in[0] + 38470 * in[1] + 19595 * in[2]) >> 16);
        out[1] = static_cast<std::uint8_t>((29 * in[3] + 150 * in[4] + 77 * in[5]) >> 8);
        out[2] = static_cast<std::uint8_t>((29 * in[6] + 150 * in[7] + 77 * in[8]) >> 8);
        out[3] = static_cast<std::uint8_t>((29 * in[9] + 150 * in[10] + 77 * in[11]) >> 8);
    }
    for (int i = groups * 4; i < pixelCount; ++i, in += 3, ++out)
        *out = static_cast<std::uint8_t>((7471 * in[0] + 38470 * in[1] + 19595 * in[2]) >> 16);
}

void RawImage::grayCopy(RawImage& out) const
{
    if (m_Channels == 1)
    {
        out = *this;
        out.m_IsBinary = false;
        return;
    }
    if (m_Channels == 4)
    {
        RawImage colour(*this);
        colour.toGray();
        out.claim(colour);
        return;
    }
    // Three channels are written straight into the new grey image, with no colour copy.
    RawImage result;
    result.init(m_Width, m_Height, 1, nullptr, 0, false);
    grayPixels(m_Pixels.data(), result.m_Pixels.data(), m_PixelCount);
    out.claim(result);
}

void RawImage::colorize(bool alpha)
{
    const int target = alpha ? 4 : 3;
    // Even when no channels change, the binary mark is cleared.
    if (m_Channels == target)
    {
        m_IsBinary = false;
        return;
    }
    // An empty image changes only its description; nothing is allocated.
    if (m_PixelCount == 0)
    {
        m_Channels = target;
        m_Stride = target * m_Width;
        m_IsBinary = false;
        return;
    }
    RawImage result;
    result.init(m_Width, m_Height, target, nullptr, 0, false);
    const std::uint8_t* in = m_Pixels.data();
    std::uint8_t* out = result.m_Pixels.data();
    for (int i = 0; i < m_PixelCount; ++i, in += m_Channels, out += target)
    {
        // A grey byte is repeated into all three bytes. Otherwise the first three bytes are
        // copied, which drops any alpha.
        if (m_Channels == 1)
            out[0] = out[1] = out[2] = in[0];
        else
            std::memcpy(out, in, 3);
        if (target == 4)
            out[3] = m_Channels == 4 ? in[3] : 255;
    }
    // The old pixels go to the temporary and are released with it.
    claim(result);
    m_IsBinary = false;
}

void RawImage::invert()
{
    std::uint8_t* p = m_Pixels.data();
    // The spare bytes are skipped. A binary image stays binary, since 0 and 255 swap, so the mark
    // is left as it is.
    const std::int64_t size = static_cast<std::int64_t>(m_Stride) * m_Height;
    for (std::int64_t i = 0; i < size; ++i)
        p[i] = static_cast<std::uint8_t>(~p[i]);
}
} // namespace imvora
