// The image every job and filter works with. Held through shared pointers;
// WsxImageImpl is the only kind.
#pragma once

#include "WsxImaging/ImageInfo.h"
#include "WsxImaging/ImagingApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wsximaging
{
class WSX_IMAGING_API WsxImage
{
public:
    /// Bytes of one row of the pixel data.
    virtual std::size_t getBytesPerRow() const = 0;
    /// A copy of the pixel bytes, valid until unlockData(); calls come in pairs.
    virtual const std::uint8_t* lockData() = 0;
    virtual void unlockData() = 0;
    /// Length of the locked copy in bytes (0 when nothing is locked).
    virtual std::int64_t getDataLength() const = 0;
    /// The image's own, shared description.
    virtual std::shared_ptr<ImageInfo> getImageInfo() const = 0;
    /// The image binarised (adaptive threshold, inverted first when `invert`
    /// is true) as one run list per row of runs of set bits.
    virtual std::vector<std::vector<std::uint32_t>> getImageAsRuns(bool invert) const = 0;
    virtual ~WsxImage() = default;
};
} // namespace wsximaging
