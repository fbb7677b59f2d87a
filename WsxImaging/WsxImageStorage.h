// A file of one or more images, created for writing or opened for reading.
// Writes TIFF, JPEG, PNG, JPEG 2000, BMP, GIF and PDF; reads all of them (a
// PDF only when each page is a single image). A written file is complete
// after close(), which the destructor calls too.
#pragma once

#include "WsxImaging/FileTypes.h"
#include "WsxImaging/ImagingApi.h"
#include "WsxImaging/WsxImage.h"

#include <cstddef>
#include <memory>
#include <string>

namespace wsximaging
{
class WSX_IMAGING_API WsxImageStorage
{
public:
    /// A storage that writes `imageCount` images of `fileType` to `path`.
    /// Throws std::invalid_argument("wsxFileType") for an unknown file type
    /// and WsxException -1 with the reason when the file cannot be created.
    static std::shared_ptr<WsxImageStorage> create(const std::string& path, FileType fileType,
                                                   unsigned long imageCount);
    /// A storage that reads the images of the file at `path`. Throws
    /// WsxException -15 when the file cannot be read, -39 when it is no image
    /// file the library reads or is damaged, -31 when it declares an image
    /// beyond the decoding limits.
    static std::shared_ptr<WsxImageStorage> open(const std::string& path);

    /// Adds `image` with `compression`; records the file type and the
    /// compression used in the image's ImageInfo. Throws WsxException -14 for
    /// a pair of file type and compression the storage does not write.
    virtual void append(std::shared_ptr<WsxImage> image, Compression compression) = 0;
    /// The image at `index` of an opened file, as a new image.
    virtual std::shared_ptr<WsxImage> getImage(std::size_t index) const = 0;
    /// The number of images (for a PDF, its pages) of an opened file.
    virtual std::size_t getImageCount() const = 0;
    /// Finishes a written file and releases everything; a second call does
    /// nothing. Throws WsxException -1, and leaves no file, when the file
    /// cannot be completed: it holds no image, or adding one failed.
    virtual void close() = 0;
    virtual ~WsxImageStorage() = default;
    /// Before every image of an opened file is read (an import splitting a
    /// document): throws WsxException -31 when they would decode to more
    /// pixels in all than a file of its size may, namely one image of the
    /// largest size the decoding limits allow (2^28 pixels) and 4096 pixels
    /// more for each byte of the file, at most 2^35. Reads the images'
    /// headers only.
    virtual void checkDecodingWork() const = 0;
};
} // namespace wsximaging
