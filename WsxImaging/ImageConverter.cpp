/*
 * Moves image data between platform bitmaps and plain byte buffers. Bitmaps are drawn into
 * contexts of a chosen colour space to get grey bytes. The bitonal path starts from those bytes,
 * binarises them through imvora::RawImage unless they are bitonal already, and packs them eight
 * pixels a byte. binaryImage2Gray expands packed rows back to grey. checkedArea guards each width
 * x height buffer size against size_t overflow before allocation.
 */
#include "WsxImaging/ImageConverter.h"

#include "Imvora/RawImage.h"
#include "Platform/Imaging/Graphics/PackedBits.h"
#include "WsxImaging/BitonalRows.h"
#include "WsxImaging/WsxImageImpl.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace wsximaging
{
using platform::BitmapContext;
using platform::BitmapRef;
using platform::ColorSpace;
using platform::ColorSpaceModel;
using platform::ColorSpaceRef;

namespace
{
// Offset, window (per cent of the longer side) and marking of the library's
// binarisation.
constexpr int kBinarizationOffset = 29;
constexpr int kBinarizationPercent = 6;
constexpr bool kBinarizationMarkUncertain = true;

std::size_t checkedArea(std::size_t width, std::size_t height)
{
    // Dividing instead of multiplying detects the overflow before it happens; a zero width skips
    // the test and gives an area of 0.
    if (width != 0 && height > std::numeric_limits<std::size_t>::max() / width)
        throw std::overflow_error("Image too large");
    return width * height;
}
} // namespace

std::unique_ptr<BitmapContext> ImageConverter::createCompatibleBitmapContext(std::uint8_t* data, std::size_t width,
                                                                             std::size_t height,
                                                                             std::size_t bitsPerComponent,
                                                                             const ColorSpaceRef& colorSpace)
{
    if (!colorSpace)
        throw std::invalid_argument("A bitmap context needs a colour space");
    // A request below 8 bits, such as 1 for a bitonal image, is raised to 8 before the context is
    // made.
    if (bitsPerComponent < 8)
        bitsPerComponent = 8;
    // Grey takes one byte a pixel, so the row stride passed is the width itself.
    if (colorSpace->getModel() == ColorSpaceModel::Monochrome)
        return BitmapContext::create(data, width, height, bitsPerComponent, width, colorSpace,
                                     platform::kBitmapInfoNone);
    // RGB, and indexed drawn into RGB: 32-bit pixels R, G, B, unused.
    if (width > std::numeric_limits<std::size_t>::max() / 4)
        throw std::overflow_error("Image too large");
    // A space that is neither grey nor RGB, such as an indexed one, is replaced by device RGB to
    // match the 4-byte pixel layout.
    const ColorSpaceRef space =
        colorSpace->getModel() == ColorSpaceModel::RGB ? colorSpace : ColorSpace::createDeviceRGB();
    return BitmapContext::create(data, width, height, bitsPerComponent, 4 * width, space,
                                 platform::kBitmapInfoNoneSkipLast);
}

BitmapRef ImageConverter::createCGImage(const std::uint8_t* data, std::size_t width, std::size_t height,
                                        std::size_t bitsPerComponent, const ColorSpaceRef& colorSpace)
{
    // The context only reads the memory here: it is never drawn into.
    auto context =
        createCompatibleBitmapContext(const_cast<std::uint8_t*>(data), width, height, bitsPerComponent, colorSpace);
    return context->createImage();
}

BitmapRef ImageConverter::createGrayCGImage(const std::uint8_t* data, std::size_t width, std::size_t height)
{
    return platform::Bitmap::createCopy(width, height, platform::PixelFormat::Gray8, data, width);
}

BitmapRef ImageConverter::createGrayCGImage(std::vector<std::uint8_t>&& data, std::size_t width, std::size_t height)
{
    // Checked before the vector is handed over, so a short buffer never becomes the bitmap's
    // pixels.
    if (data.size() < checkedArea(width, height))
        throw std::invalid_argument("Grey buffer shorter than its image");
    return platform::Bitmap::create(width, height, platform::PixelFormat::Gray8, width, platform::makePixelsFrom(data));
}

std::unique_ptr<BitmapContext> ImageConverter::createImageContextFromCGImage(const BitmapRef& image,
                                                                             std::size_t bitsPerComponent,
                                                                             const ColorSpaceRef& colorSpace)
{
    if (!image)
        throw std::invalid_argument("No bitmap to draw");
    auto context =
        createCompatibleBitmapContext(nullptr, image->getWidth(), image->getHeight(), bitsPerComponent, colorSpace);
    context->drawImage(platform::Rect(0, 0, double(image->getWidth()), double(image->getHeight())), *image);
    return context;
}

std::unique_ptr<BitmapContext> ImageConverter::createGrayImageContextFromCGImage(const BitmapRef& image)
{
    return createImageContextFromCGImage(image, 8, ColorSpace::createDeviceGray());
}

std::vector<std::uint8_t> ImageConverter::convertImageToGrayBuffer(const BitmapRef& image)
{
    if (!image)
        throw std::invalid_argument("No bitmap to convert");
    const std::size_t width = image->getWidth();
    const std::size_t height = image->getHeight();
    // Allocated before the context, so the context draws straight into the vector the caller
    // receives and no copy out is needed.
    std::vector<std::uint8_t> gray(checkedArea(width, height));
    // Drawn straight into the buffer: a context over memory it was given.
    auto context = BitmapContext::create(gray.data(), width, height, 8, width, ColorSpace::createDeviceGray(),
                                         platform::kBitmapInfoNone);
    context->drawImage(platform::Rect(0, 0, double(width), double(height)), *image);
    return gray;
}

std::vector<std::uint8_t> ImageConverter::convertImageToBinaryBuffer(const BitmapRef& image, bool invert, bool pack)
{
    if (!image)
        throw std::invalid_argument("No bitmap to convert");
    const std::size_t width = image->getWidth(), height = image->getHeight();
    if (pack)
    {
        // A page that is bitonal already keeps its pixels: packed directly,
        // without the grey copy.
        const std::size_t rowBytes = (width + 7) / 8;
        std::vector<std::uint8_t> packed(checkedArea(rowBytes, height));
        // When packBitonalRows returns false, this packed buffer is dropped and the grey path
        // below runs instead, with the same pack flag.
        if (packBitonalRows(*image, packed.data(), rowBytes))
        {
            // Either call leaves the unused low bits of each row's last byte at 0, as the packed
            // layout requires.
            if (invert)
                platform::complementPackedRows(packed.data(), width, height, rowBytes);
            else
                platform::clearPackedPadding(packed.data(), width, height, rowBytes);
            return packed;
        }
    }
    std::vector<std::uint8_t> gray = convertImageToGrayBuffer(image);

    // Our own binarisation (threshold, then hole filling) runs only for a
    // page that is not bitonal; the raw image checks that as it copies. Shade
    // over the page (a photograph, a book's binding) is lifted first, while
    // the paper is still the bright side: an evenly lit page is left as it is.
    imvora::RawImage raw(static_cast<int>(width), static_cast<int>(height), 1, gray.data());
    // Decided once, before any step changes the pixels; it then steers both the lighting step and
    // the threshold.
    const bool bitonal = raw.isBinary();
    if (!bitonal)
        raw.flattenLighting();
    // Inversion comes after flattening and before thresholding, so the threshold sees the inverted
    // page; a bitonal page is only complemented here.
    if (invert)
        raw.invert();
    if (!bitonal)
        raw.adaptiveThresholdScaledKernel(kBinarizationOffset, kBinarizationPercent, kBinarizationMarkUncertain);
    // raw works on its own copy of the bytes, so the result is copied back into gray before it is
    // returned or packed.
    std::memcpy(gray.data(), raw.data(), gray.size());

    if (pack)
    {
        // Packs in place, then the vector is cut to the packed size: width 10 and height 3 give 30
        // grey bytes, of which 3 x 2 = 6 are kept.
        compactBinaryFrom8BitTo1Bit(width, height, gray.data());
        gray.resize(height * ((width + 7) / 8));
    }
    return gray;
}

std::vector<std::uint8_t> ImageConverter::convertImageToInkBuffer(const BitmapRef& image)
{
    std::vector<std::uint8_t> packed = convertImageToBinaryBuffer(image, false, true);
    const std::size_t width = image->getWidth();
    // Complements the whole packed buffer, so ink, which binarisation left as clear bits, becomes
    // set bits.
    platform::complementPackedRows(packed.data(), width, image->getHeight(), (width + 7) / 8);
    return packed;
}

std::vector<std::uint8_t> ImageConverter::binaryImage2Gray(const std::vector<std::uint8_t>& packed, std::size_t width,
                                                           std::size_t height, std::size_t bytesPerRow)
{
    // Returning here also keeps rowBytes, and so bytesPerRow, at least 1 below, so the division by
    // bytesPerRow is never by zero.
    if (width == 0 || height == 0)
        return {};
    const std::size_t rowBytes = (width + 7) / 8;
    // Width 10 needs rowBytes 2. With bytesPerRow 4 and height 3, the buffer must hold 2 x 4 + 2 =
    // 10 bytes. The next test checks this, and its first clause keeps the subtraction from
    // wrapping.
    if (bytesPerRow < rowBytes)
        throw std::invalid_argument("Packed rows shorter than their pixels");
    // The last row needs only its own bytes, not a whole bytesPerRow.
    if (height - 1 > packed.size() / bytesPerRow || packed.size() - (height - 1) * bytesPerRow < rowBytes)
        throw std::invalid_argument("Packed buffer shorter than its image");
    // Eight grey bytes a packed byte, from a table of all 256 bytes.
    static const std::array<std::array<std::uint8_t, 8>, 256> expanded = [] {
        std::array<std::array<std::uint8_t, 8>, 256> table{};
        // Bit 7 is the leftmost pixel, so 0xA0 expands to 255, 0, 255, 0, 0, 0, 0, 0.
        for (std::size_t byte = 0; byte < 256; ++byte)
            for (std::size_t bit = 0; bit < 8; ++bit)
                table[byte][bit] = (byte & (0x80u >> bit)) ? 255 : 0;
        return table;
    }();
    std::vector<std::uint8_t> gray(checkedArea(width, height));
    const std::size_t wholeBytes = width / 8;
    for (std::size_t y = 0; y < height; ++y)
    {
        const std::uint8_t* in = packed.data() + y * bytesPerRow;
        std::uint8_t* out = gray.data() + y * width;
        for (std::size_t i = 0; i < wholeBytes; ++i)
            std::memcpy(out + 8 * i, expanded[in[i]].data(), 8);
        // Pixels past the last whole byte are read bit by bit: for width 10, x = 8 and 9 read bits
        // 7 and 6 of in[1].
        for (std::size_t x = 8 * wholeBytes; x < width; ++x)
            out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    return gray;
}

BitmapRef ImageConverter::getCGImage(const std::shared_ptr<WsxImage>& image)
{
    const auto* impl = dynamic_cast<const WsxImageImpl*>(image.get());
    // A null pointer also fails the cast, so an empty image throws std::bad_cast as well.
    if (!impl)
        throw std::bad_cast();
    return impl->getBitmap();
}

void compactBinaryFrom8BitTo1Bit(std::size_t width, std::size_t height, std::uint8_t* data)
{
    const std::size_t rowBytes = (width + 7) / 8;
    const std::uint8_t* in = data;
    // in runs on across rows because grey rows are exactly width bytes, while out restarts at each
    // packed row; (width + 7) / 8 never exceeds width, so writes land only on bytes already read.
    for (std::size_t y = 0; y < height; ++y)
    {
        std::uint8_t* out = data + y * rowBytes;
        std::size_t x = 0;
        // Whole bytes of eight pixels; the output never overtakes the input.
        for (; x + 8 <= width; x += 8, in += 8)
        {
            // Only exactly 255 sets a bit; 254 or any other grey counts as black.
            const std::uint8_t packed = static_cast<std::uint8_t>(
                ((in[0] == 255) << 7) | ((in[1] == 255) << 6) | ((in[2] == 255) << 5) | ((in[3] == 255) << 4) |
                ((in[4] == 255) << 3) | ((in[5] == 255) << 2) | ((in[6] == 255) << 1) | (in[7] == 255));
            *out++ = packed;
        }
        if (x < width)
        {
            // A partial last byte fills from bit 7 down, leaving its unused low bits 0.
            std::uint8_t last = 0;
            for (std::size_t bit = 0; x < width; ++x, ++bit, ++in)
                if (*in == 255)
                    last |= static_cast<std::uint8_t>(0x80 >> bit);
            *out = last;
        }
    }
}

void invert(std::uint8_t* data, std::size_t length)
{
    // Source and destination are the same buffer, so the complement is done in place.
    platform::complementBytes(data, data, length);
}
} // namespace wsximaging
