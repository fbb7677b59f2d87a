// The pixels of a decoded image as the file it came from stores them, still
// coded: what a writer that stores the image again in the same coding copies
// instead of encoding the pixels anew (a Group 4 page of an imported TIFF or
// PDF, the LZW strips of an imported TIFF).
//
// A decoder attaches it to the bitmap it made (Bitmap::withStoredForm) only
// when the coded bytes decoded cleanly, with the very decoder that reads the
// written file back, to exactly that bitmap's pixels. A new bitmap made from
// those pixels (a filter's result, a cut-out) carries none, so the form can
// never describe pixels other than its bitmap's.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace platform
{
struct StoredForm
{
    enum class Coding
    {
        /// CCITT Group 4, each strip coded on its own: a coded black run is
        /// black (TIFF min-is-white), bits from the most significant. The
        /// bitmap is Gray1.
        Group4,
        /// TIFF LZW strips that decode, through `predictor`, to the bitmap's
        /// rows exactly: 8-bit grey with 0 black (Gray8) or R, G, B (RGB24).
        Lzw
    };

    Coding coding = Coding::Group4;
    std::size_t width = 0;
    std::size_t height = 0;
    /// The TIFF predictor the strips were coded with: 1 none, 2 horizontal
    /// differences (LZW only).
    int predictor = 1;
    /// Rows of each strip but the last, which holds the rest.
    std::size_t rowsPerStrip = 0;
    /// The coded strips, one after the other; `strips` holds each one's
    /// offset and length in it.
    std::shared_ptr<const PixelBuffer> bytes;
    std::vector<std::pair<std::size_t, std::size_t>> strips;

    /// True when the strips fit the size: ceil(height / rowsPerStrip) strips
    /// lying inside `bytes`.
    bool isConsistent() const;
    /// Strip `index`'s first byte and length.
    const std::uint8_t* stripData(std::size_t index) const { return bytes->data() + strips[index].first; }
    std::size_t stripLength(std::size_t index) const { return strips[index].second; }
};

/// The pixels of a Group 4 form as libtiff decodes its strips (Gray1, 1 =
/// white), carrying the form: for a form whose strips were checked sound
/// without decoding them (ImageSource::createStoredFormAtIndex). Throws
/// ImageIOError (Corrupt) for a strip that does not decode cleanly after
/// all, (TooLarge) when the pixel budget cannot take the pixels, and
/// std::invalid_argument for a form of another coding.
BitmapRef decodeStoredForm(const std::shared_ptr<const StoredForm>& form);
} // namespace platform
