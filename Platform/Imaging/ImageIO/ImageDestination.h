// Writing images to a file of one type. The file is opened at creation and
// is complete only after finalize().
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/ImageIO/ImageProperties.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform
{
class ImageDestination
{
public:
    /// A destination writing `count` images of type `typeIdentifier` to
    /// `path`. Throws std::invalid_argument for an unknown type and
    /// ImageIOError (CannotOpen) when the file cannot be created.
    static std::unique_ptr<ImageDestination> createWithFile(const std::string& path, const std::string& typeIdentifier,
                                                            std::size_t count);

    virtual ~ImageDestination() = default;

    /// True when the type holds more than one image (TIFF, GIF, PDF).
    virtual bool supportsMultipleImages() const = 0;
    /// Encodes and adds one image. Throws ImageIOError (WriteFailed).
    virtual void addImage(const Bitmap& image, const ImageProperties& properties) = 0;
    /// Adds the image whose coded form is `form`, as addImage adds a bitmap
    /// carrying it, when the destination writes that coding as it is with
    /// `properties` (a TIFF file taking Group 4 strips as Group 4): true.
    /// False, and nothing written, otherwise. Throws ImageIOError (WriteFailed).
    virtual bool addStoredImage(const StoredForm&, const ImageProperties&) { return false; }
    /// Completes and closes the file. Throws ImageIOError (WriteFailed).
    virtual void finalize() = 0;
};
} // namespace platform
