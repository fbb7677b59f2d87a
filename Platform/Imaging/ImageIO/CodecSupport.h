// What the format readers and writers of the image file layer share: file
// handles that close themselves, errors with the file's name, the pixel
// buffers of decoded images, and the factories of each format.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/PixelRows.h"
#include "Platform/Imaging/ImageIO/ImageDestination.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"
#include "Platform/Imaging/ImageIO/ImageSource.h"
#include "Platform/Imaging/ImageIO/PixelBudget.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
struct FileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/// Opens `path` for reading; ImageIOError (CannotOpen) with the reason otherwise.
FilePtr openForReading(const std::string& path);
/// Creates `path` for writing; ImageIOError (WriteFailed) with the reason otherwise.
FilePtr openForWriting(const std::string& path);
/// Closes a written file, reporting a failed flush as ImageIOError (WriteFailed).
void closeWritten(FilePtr& file, const std::string& path);

/// A pixel buffer of rows `bytesPerRow` apart for a decoded image; the size
/// is computed without overflow and reserved from the process's pixel
/// budget for the buffer's life (ImageIOError TooLarge when it cannot be).
std::shared_ptr<PixelBuffer> allocatePixels(std::size_t bytesPerRow, std::size_t height);
/// The same, its memory taken from `reservation`, which a decoder made for
/// the pixels and its working memory together.
std::shared_ptr<PixelBuffer> allocatePixels(std::size_t bytesPerRow, std::size_t height,
                                            PixelBudget::Reservation& reservation);
/// bytesPerRow x height, or ImageIOError TooLarge when it overflows.
std::uint64_t pixelBytes(std::uint64_t bytesPerRow, std::uint64_t height);

/// An indexed image whose palette only holds greys in order (black and white
/// for 1 bit, the 256-step ramp for 8 bits; white and black swaps the bits)
/// as the grey image it is; other images unchanged. For formats that store
/// grey pages as palettes (BMP, GIF).
BitmapRef grayFromGrayPalette(const BitmapRef& image);

/// Rows of `image` in a layout a writer takes: 1-bit grey (1 = white), 8-bit
/// grey, RGB or RGBA, converting as the writer asks.
enum class WriteLayout
{
    Gray1,
    Gray8,
    RGB24,
    RGBA32
};
/// Writes row `y` of `image` in `layout` into `out`.
class RowWriterSource
{
public:
    RowWriterSource(const Bitmap& image, WriteLayout layout);
    void row(std::size_t y, std::uint8_t* out);
    std::size_t rowBytes() const;

private:
    const Bitmap& m_Image;
    PixelRowReader m_Reader;
    WriteLayout m_Layout;
    std::vector<std::uint8_t> m_Gray;
};

/// The destination of a file type that holds one image: the file is created
/// at once and complete after its image, which `writer` encodes into it.
class SingleImageDestination : public ImageDestination
{
public:
    using Writer = std::function<void(const Bitmap& image, const ImageProperties& properties, std::FILE* file,
                                      const std::string& path)>;

    SingleImageDestination(const std::string& path, Writer writer);
    bool supportsMultipleImages() const override { return false; }
    void addImage(const Bitmap& image, const ImageProperties& properties) override;
    void finalize() override;

private:
    std::string m_Path;
    FilePtr m_File;
    Writer m_Writer;
};

std::unique_ptr<ImageSource> openTiffSource(const std::string& path);
std::unique_ptr<ImageSource> openJpegSource(const std::string& path);
std::unique_ptr<ImageSource> openPngSource(const std::string& path);
std::unique_ptr<ImageSource> openJpeg2000Source(const std::string& path);
std::unique_ptr<ImageSource> openBmpSource(const std::string& path);
std::unique_ptr<ImageSource> openGifSource(const std::string& path);
std::unique_ptr<ImageSource> openPdfSource(const std::string& path);

std::unique_ptr<ImageDestination> createTiffDestination(const std::string& path, std::size_t count);
std::unique_ptr<ImageDestination> createJpegDestination(const std::string& path);
std::unique_ptr<ImageDestination> createPngDestination(const std::string& path);
std::unique_ptr<ImageDestination> createJpeg2000Destination(const std::string& path);
std::unique_ptr<ImageDestination> createBmpDestination(const std::string& path);
std::unique_ptr<ImageDestination> createGifDestination(const std::string& path);
std::unique_ptr<ImageDestination> createPdfDestination(const std::string& path);

/// Encodes an image as JPEG data (grey or RGB) in memory, as PDF pages carry it.
std::vector<std::uint8_t> encodeJpeg(const Bitmap& image, int quality);

/// Encodes a 1-bit image (1 = black) as CCITT Group 4 data without a file
/// around it, as PDF pages carry it.
std::vector<std::uint8_t> encodeGroup4(const std::uint8_t* rows, std::size_t bytesPerRow, std::size_t width,
                                       std::size_t height);

/// Decodes CCITT Group 4 data without a file around it (as PDF images carry
/// it) into `rows`: `height` rows of (width + 7) / 8 bytes, 1 for a black
/// pixel. libtiff decodes it, as it decodes the Group 4 TIFF files it reads.
/// False when the data does not decode without a word from libtiff (a row
/// of the wrong length, data that ends early, an unsupported mode).
bool decodeGroup4(const std::uint8_t* data, std::size_t length, std::size_t width, std::size_t height,
                  std::uint8_t* rows);
} // namespace platform
