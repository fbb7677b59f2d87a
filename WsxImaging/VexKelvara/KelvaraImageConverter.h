// Library images to engine images and back.
//
// An engine row holds an even number of bytes; a page whose packed row has an
// odd byte count gets one more byte, which is white like every bit right of
// the width, so the engine never sees a phantom black border.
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
    /// The image binarised (ImageConverter::convertImageToBinaryBuffer) into
    /// a new engine image with the image's resolutions (0 becomes 300).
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
