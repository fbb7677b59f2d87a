// Library images to engine images and back.
//
// An engine row holds an even number of bytes; a page whose packed row has an
// odd byte count gets one more byte, which is white like every bit right of
// the width, so the engine never sees a phantom black border.
//
// A bitonal page goes between filters in the engine's own row layout (1-bit
// grey, set bit white, rows of the engine's length with white padding): into
// the engine its rows are written straight into the buffer the engine then
// keeps, and out of it they are copied once into the page's memory. Neither
// way widens the page to grey bytes, fills memory first or goes through a
// second buffer.
#pragma once

#include "WsxImaging/VexKelvara/KelvaraImage.h"
#include "WsxImaging/WsxImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace wsximaging
{
class KelvaraImageConverter
{
public:
    /// A new engine image of the page with its resolutions (0 becomes 300):
    /// a bitonal page (1-bit grey, or 8-bit grey of 0 and 255) with its own
    /// pixels, any other page binarised
    /// (ImageConverter::convertImageToBinaryBuffer).
    /// Throws std::bad_cast for an empty pointer or an image that is not a
    /// bitmap image, std::exception when the engine refuses the size.
    static std::shared_ptr<KelvaraImage> ConvertFromWsxImage(const std::shared_ptr<WsxImage>& image);
    /// A bitonal library image (1-bit grey over the engine's rows, marked
    /// binary, file type 0, compression 0) of an engine image; an empty
    /// pointer gives an empty one.
    static std::shared_ptr<WsxImage> ConvertToWsxImage(const std::shared_ptr<KelvaraImage>& image);
    /// Width x height grey bytes, 0 black and 255 white.
    static std::vector<std::uint8_t> ConvertToGreyImageData(const std::shared_ptr<KelvaraImage>& image);
};

class KelvaraImageConverterImpl
{
public:
    static std::shared_ptr<KelvaraImage> ConvertFromWsxImage(const std::shared_ptr<WsxImage>& image);
    static std::shared_ptr<WsxImage> ConvertToWsxImage(const std::shared_ptr<KelvaraImage>& image);
    static std::vector<std::uint8_t> ConvertToGreyImageData(const std::shared_ptr<KelvaraImage>& image);
};
} // namespace wsximaging
