// What the library knows of an image: the file type and compression it came
// from or was last written with, its size, resolution and colour format.
// Images share their ImageInfo with whoever asks for it, so a change made
// through one holder (the storage records what it wrote) is seen by all.
#pragma once

#include "WsxImaging/ColorFormat.h"
#include "WsxImaging/ImagingApi.h"

#include <memory>

namespace wsximaging
{
class WSX_IMAGING_API ImageInfo
{
public:
    /// Six zeros and a new default colour format.
    ImageInfo();
    /// Note the order: file type first, then compression.
    ImageInfo(int fileType, int compression, int width, int height, int xdpi, int ydpi,
              std::shared_ptr<ColorFormat> colorFormat);

    /// Equal when compression, file type, size and resolutions are equal and
    /// the colour formats are equal. Both sides need a colour format.
    virtual bool operator==(const ImageInfo& other) const;
    bool operator!=(const ImageInfo& other) const { return !(*this == other); }

    void setColorFormat(std::shared_ptr<ColorFormat> format) { colorFormat = std::move(format); }

    /// A Compression value, or for a TIFF file as read the value of its compression tag.
    int compression = 0;
    /// A FileType value.
    int fileType = 0;
    /// Pixels.
    int width = 0;
    int height = 0;
    /// Dots per inch; 0 when the file gave none.
    int xdpi = 0;
    int ydpi = 0;
    std::shared_ptr<ColorFormat> colorFormat;
};
} // namespace wsximaging
