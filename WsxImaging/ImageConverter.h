// Conversions between platform bitmaps and plain byte buffers: contexts that
// suit a colour space, grey copies of a bitmap, the bitonal buffer that every
// bitonal operation starts from, and the way back from packed bits.
//
// Grey buffer: 1 byte a pixel, rows of exactly width bytes, 0 black, 255 white.
// Packed bitonal buffer: 1 bit a pixel, rows of (width + 7) / 8 bytes, the
// leftmost pixel in bit 7, a set bit for a white pixel, unused low bits 0.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/BitmapContext.h"
#include "WsxImaging/WsxImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wsximaging
{
class ImageConverter
{
public:
    /// A context over `data` (its own memory when null) of the given size.
    /// Bits per component below 8 become 8. Grey spaces give rows of width
    /// bytes; RGB and indexed spaces 32-bit pixels R, G, B, unused (an
    /// indexed space is drawn into device RGB).
    static std::unique_ptr<platform::BitmapContext>
    createCompatibleBitmapContext(std::uint8_t* data, std::size_t width, std::size_t height,
                                  std::size_t bitsPerComponent, const platform::ColorSpaceRef& colorSpace);

    /// A bitmap of `data` laid out as createCompatibleBitmapContext lays it out.
    static platform::BitmapRef createCGImage(const std::uint8_t* data, std::size_t width, std::size_t height,
                                             std::size_t bitsPerComponent, const platform::ColorSpaceRef& colorSpace);
    /// An 8-bit grey bitmap of a grey buffer of width x height bytes.
    static platform::BitmapRef createGrayCGImage(const std::uint8_t* data, std::size_t width, std::size_t height);
    /// The same from a buffer the caller gives up (copied once into pixel
    /// memory; see Platform/Imaging/Graphics/PixelMemory.h).
    static platform::BitmapRef createGrayCGImage(std::vector<std::uint8_t>&& data, std::size_t width,
                                                 std::size_t height);

    /// A context of the bitmap's size with the bitmap drawn into it.
    static std::unique_ptr<platform::BitmapContext>
    createImageContextFromCGImage(const platform::BitmapRef& image, std::size_t bitsPerComponent,
                                  const platform::ColorSpaceRef& colorSpace);
    /// The same with 8-bit device grey: its data is the bitmap's grey buffer.
    static std::unique_ptr<platform::BitmapContext> createGrayImageContextFromCGImage(const platform::BitmapRef& image);

    /// The grey buffer of a bitmap (width x height bytes).
    static std::vector<std::uint8_t> convertImageToGrayBuffer(const platform::BitmapRef& image);

    /// The bitonal buffer of a bitmap: grey, inverted first when `invert`,
    /// binarised by the adaptive threshold (window 6 per cent of the longer
    /// side, offset 29, uncertain pixels decided by their neighbours, white
    /// holes filled), then packed when `pack` (else width x height bytes of 0
    /// or 255). Throws std::invalid_argument for an empty bitmap. A bitonal
    /// bitmap (1-bit grey, or 8-bit grey of 0 and 255 only) is not
    /// binarised: it keeps its pixels (complemented when `invert`), and
    /// when packed it is packed directly (BitonalRows.h), without a grey
    /// copy. The hole filling belongs to our own binarisation; a page that
    /// arrives bitonal has no holes we made.
    static std::vector<std::uint8_t> convertImageToBinaryBuffer(const platform::BitmapRef& image, bool invert,
                                                                bool pack);
    /// The packed bitonal buffer of a bitmap (convertImageToBinaryBuffer
    /// without inversion) with every bit complemented, so that ink is the
    /// set bits; the unused low bits of each row are 0. Binarising first and
    /// complementing after keeps ink and paper apart: the threshold is not
    /// symmetric, so a grey page binarised after inversion would turn much of
    /// its paper into "ink".
    static std::vector<std::uint8_t> convertImageToInkBuffer(const platform::BitmapRef& image);

    /// Width x height grey bytes of a packed buffer: 255 for a set bit, 0 for
    /// a clear one; row y starts at byte y x bytesPerRow. Throws
    /// std::invalid_argument when the buffer is too short.
    static std::vector<std::uint8_t> binaryImage2Gray(const std::vector<std::uint8_t>& packed, std::size_t width,
                                                      std::size_t height, std::size_t bytesPerRow);

    /// The bitmap behind an image; throws std::bad_cast for an empty pointer
    /// or an image of another kind.
    static platform::BitmapRef getCGImage(const std::shared_ptr<WsxImage>& image);

    /// One 32-bit run list per row of a packed buffer (runs of set bits);
    /// the row count is the buffer length / ((width + 7) / 8).
    static std::vector<std::vector<std::uint32_t>> binaryImage2Runs(const std::vector<std::uint8_t>& packed,
                                                                    std::size_t width);
    /// One 32-bit run list per column of a packed buffer of width x height,
    /// column x read from the bottom up: the rows of the buffer turned a
    /// quarter clockwise. Throws std::invalid_argument for a buffer shorter
    /// than its image or a side beyond 32767.
    static std::vector<std::vector<std::uint32_t>> binaryImage2ColumnRuns(const std::vector<std::uint8_t>& packed,
                                                                          std::size_t width, std::size_t height);
    /// The run list of one packed row of `width` pixels, written from
    /// output[1] on (0, the positions, the end mark); answers the byte count
    /// that belongs in output[0]. `output` holds at least
    /// 8 x ((width + 7) / 8) + 4 elements.
    static std::uint32_t binaryImage2Runs(std::uint8_t* row, std::uint32_t* output, std::size_t width);
    /// The encoder over `byteCount` whole bytes of a row (the row is not
    /// changed); the same output as the row form for a width of
    /// 8 x byteCount.
    static std::uint32_t binaryImage2RunsInternal(std::uint8_t* row, std::uint32_t* output, std::size_t byteCount);
};

/// Packs a grey buffer in place into rows of (width + 7) / 8 bytes: a set bit
/// for a byte of exactly 255.
void compactBinaryFrom8BitTo1Bit(std::size_t width, std::size_t height, std::uint8_t* data);
/// Replaces each byte by its complement (255 minus it), many bytes a step.
void invert(std::uint8_t* data, std::size_t length);
} // namespace wsximaging
