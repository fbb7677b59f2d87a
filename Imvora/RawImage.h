/*
 *  RawImage.h
 *
 *  A plain buffer of 8-bit pixels with one (grey), three (blue, green, red)
 *  or four (blue, green, red, alpha) channels, and the in-place operations
 *  the imaging library runs on it.
 *
 *  Construction and copying (RawImage.cpp)
 *      init(), constructors, claim(), getData(), cleanData(), blit(),
 *      blitToArray(), dump()
 *
 *  Channels and tone (RawImage.cpp)
 *      grayscale(), colorize(), invert()
 *
 *  Binarisation (AdaptiveThreshold.cpp)
 *      binarize()                        global threshold
 *      adaptiveThreshold()               local mean minus an offset
 *      adaptiveFillWhite()               fill white holes enclosed by black
 *      adaptiveThresholdScaledKernel()   the library's binarisation
 *      adaptiveThresholdAuto()
 *
 *  Rows are not padded: stride = channels x width.  The pixel array holds 4
 *  spare bytes after the last row.  Images whose size is below the
 *  processing constraints (minSize() on either side, or a side ratio above
 *  maxAspectRatio()) are not thresholded adaptively.
 */
#pragma once

#include "Imvora/Array.h"

#include <cstdint>
#include <string>

namespace imvora
{
class RawImage
{
public:
    /// An empty image: 0 x 0, one channel.
    RawImage();
    /// `init` with the binary check: an image of one channel whose bytes are
    /// all 0 or 255 is marked binary. `sourceStride` 0 means rows of
    /// channels x width bytes.
    RawImage(int width, int height, int channels, const std::uint8_t* data, int sourceStride = 0);
    /// A copy of the pixels and the binary mark.
    RawImage(const RawImage& other);
    RawImage& operator=(const RawImage& other);
    ~RawImage() = default;

    /// Sets size and channels (negative sizes become 0, channels other than
    /// 1, 3 and 4 become 1), sizes the pixel array and copies `data` when
    /// given. Throws std::length_error when the pixels would pass 2^31 - 1 bytes.
    void init(int width, int height, int channels, const std::uint8_t* data, int sourceStride, bool checkBinary);
    /// Takes over the other image's pixels and description; the other gets
    /// this image's pixels, releases them and becomes empty.
    void claim(RawImage& other);
    /// Copies the whole pixel array (spare bytes included) into `out` from 0.
    void getData(array<std::uint8_t>& out) const;
    array<std::uint8_t> cleanData() const { return m_Pixels; }
    /// Writes the source's rows with their top-left corner at (x, y); the
    /// source must fit inside and have this image's channels.
    void blit(const RawImage& source, int x, int y);
    /// The same into an array laid out like this image.
    void blitToArray(array<std::uint8_t>& target, const RawImage& source, int x, int y) const;
    /// Writes height x stride bytes to a new file; false when it cannot be written.
    bool dump(const std::string& path) const;

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    int channels() const { return m_Channels; }
    int step() const { return m_Stride; }
    int pixelCount() const { return m_PixelCount; }
    bool isBinary() const { return m_IsBinary; }
    bool isGray() const { return m_Channels == 1 && !m_IsBinary; }
    bool hasAlpha() const { return m_Channels == 4; }
    /// Row pointer; null outside 0 <= y < height.
    std::uint8_t* rowx(int y) { return (y < 0 || y >= m_Height) ? nullptr : row_ucx(y); }
    std::uint8_t* row_ucx(int y) { return m_Pixels.data() + rowOffset_uc(y); }
    const std::uint8_t* row_ucx(int y) const { return m_Pixels.data() + rowOffset_uc(y); }
    std::uint8_t* pixel_ucx(int x, int y) { return m_Pixels.data() + pixelOffset_uc(x, y); }
    std::int64_t rowOffset_uc(int y) const { return static_cast<std::int64_t>(y) * m_Stride; }
    std::int64_t pixelOffset_uc(int x, int y) const { return rowOffset_uc(y) + static_cast<std::int64_t>(x) * m_Channels; }
    /// Sets a pixel of a three-channel image from 0xRRGGBB (inside only).
    void setPixel(int x, int y, std::uint32_t colour);
    std::uint8_t* data() { return m_Pixels.data(); }
    const std::uint8_t* data() const { return m_Pixels.data(); }

    static void constrainSize(int n);
    static void constrainAspectRatio(double ratio);
    static int minSize();
    static double maxAspectRatio();
    /// Both sides positive and at least minSize(), and the longer side at
    /// most maxAspectRatio() times the shorter.
    bool checkProcessingConstraints() const;

    /// Colour to one grey channel (alpha dropped first).
    void grayscale();
    /// To three channels, or four with `alpha` (alpha 255).
    void colorize(bool alpha);
    /// Every byte replaced by its complement.
    void invert();
    /// Grey, then 255 for values at or above `threshold`, else 0. A threshold
    /// outside 0..255 is chosen from the histogram. An image below the
    /// processing constraints is left alone.
    void binarize(int threshold);
    /// Local-mean binarisation: black when a pixel lies more than `offset`
    /// below the mean of its window (side `window`, or about 1 per cent of the
    /// longer side when window < 2). With `markUncertain`, pixels near the
    /// limit are decided by their neighbours. An image below the processing
    /// constraints gets the global threshold 128 instead.
    void adaptiveThreshold(int offset, int window, bool markUncertain);
    /// The library's binarisation: a window of `percent` per cent of the
    /// longer side (1..20, else 2), then, unless percent is 2, the hole filling.
    void adaptiveThresholdScaledKernel(int offset, int percent, bool markUncertain);
    /// adaptiveThreshold(29, 0, false).
    void adaptiveThresholdAuto();
    /// White pixels whose black neighbours weigh `threshold` or more (edge
    /// neighbours 2, corners 1) become black, with everything not white, when
    /// any was found.
    void adaptiveFillWhite(int threshold);

private:
    // Grey without the constraint test.
    void toGray();
    // Grey, then 255 at or above `threshold`, else 0, without the constraint test.
    void globalThreshold(int threshold);

    int m_Width = 0;
    int m_Height = 0;
    int m_Channels = 1;
    int m_Stride = 0;
    array<std::uint8_t> m_Pixels;
    int m_PixelCount = 0;
    bool m_IsBinary = false;
};
} // namespace imvora
