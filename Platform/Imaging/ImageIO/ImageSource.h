// Reading the images of a file. The type is recognised from the file's first
// bytes, not from its name. Errors are ImageIOError.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/ImageIO/ImageProperties.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform
{
class PdfDocument;

class ImageSource
{
public:
    /// A source over the file at `path`: opens it, recognises its type and
    /// reads its structure (image count, headers). Throws ImageIOError.
    static std::unique_ptr<ImageSource> createWithFile(const std::string& path);

    virtual ~ImageSource() = default;

    /// The file's type identifier (kTypeIdentifier...).
    virtual std::string getType() const = 0;
    virtual std::size_t getCount() const = 0;
    /// Properties of image `index`; throws std::out_of_range past the count.
    virtual ImageProperties copyPropertiesAtIndex(std::size_t index) const = 0;
    /// The decoded image `index` in 8-bit or 1-bit layout; throws
    /// std::out_of_range past the count and ImageIOError for bad data.
    virtual BitmapRef createImageAtIndex(std::size_t index) const = 0;
    /// The coded form of image `index` when a writer may copy it and its
    /// data checks as sound without decoding it (a Group 4 TIFF page; see
    /// StoredForm.h); none otherwise (createImageAtIndex then decodes the
    /// image, and reports what is wrong with it). Throws as
    /// createImageAtIndex for an image beyond the decoding limits.
    virtual std::shared_ptr<const StoredForm> createStoredFormAtIndex(std::size_t) const { return nullptr; }
    /// The document a PDF source has read (none for other types): its pages
    /// are drawn from this one reading, never by parsing the file again.
    virtual std::shared_ptr<const PdfDocument> getPdfDocument() const { return nullptr; }
};
} // namespace platform
