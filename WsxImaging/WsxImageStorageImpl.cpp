#include "WsxImaging/WsxImageStorageImpl.h"

#include "InternalCommon/FileRemoval.h"
#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/ImageDestination.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"
#include "Platform/Imaging/ImageIO/ImageSource.h"
#include "WsxImaging/FileErrors.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/PdfRenderer.h"
#include "WsxImaging/WsxImageImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <typeinfo>

namespace wsximaging
{
namespace
{
int roundResolution(double value)
{
    if (!std::isfinite(value) || value <= 0 || value > 1e6)
        return 0;
    return static_cast<int>(std::lround(value));
}

// True when an 8-bit grey bitmap holds only black and white.
bool onlyBlackAndWhite(const platform::Bitmap& bitmap)
{
    if (bitmap.getFormat() != platform::PixelFormat::Gray8)
        return bitmap.getFormat() == platform::PixelFormat::Gray1;
    for (std::size_t y = 0; y < bitmap.getHeight(); ++y)
    {
        const std::uint8_t* row = bitmap.getRow(y);
        for (std::size_t x = 0; x < bitmap.getWidth(); ++x)
            if (row[x] != 0 && row[x] != 255)
                return false;
    }
    return true;
}

struct WriteOptions
{
    platform::ImageProperties properties;
    Compression compression = CompressionDefault;
};

// The properties of one written image and the compression that will be used,
// without touching the image's description.
WriteOptions decideOptions(FileType fileType, Compression compression, const ImageInfo& info)
{
    WsxImageStorageImpl::checkFormatsSupported(fileType, compression);
    WriteOptions options;
    platform::ImageProperties& properties = options.properties;
    properties.dpiWidth = info.xdpi;
    properties.dpiHeight = info.ydpi;

    const ColorFormat format = info.colorFormat ? *info.colorFormat : ColorFormat();
    switch (fileType)
    {
    case FileTypeNone:
    case FileTypeTiff:
    {
        // Group 4 carries only black and white: bitonal images get it by
        // default. Palette images keep their palette with LZW (Group 4 would
        // throw their colours away), and Group 4 asked for an image that is
        // not bitonal is written, and recorded, as LZW.
        const bool bitonal = format.isBitonal();
        if (compression == CompressionDefault)
            compression = bitonal ? CompressionCcittG4 : CompressionLzw;
        else if (compression == CompressionCcittG4 && !bitonal)
            compression = CompressionLzw;
        platform::TiffProperties tiff;
        tiff.compression = compression;
        tiff.xResolution = info.xdpi;
        tiff.yResolution = info.ydpi;
        properties.tiff = tiff;
        properties.depth = bitonal ? 1 : (format.isIndexed() ? std::max(1, format.bitsPerComponent) : 8);
        break;
    }
    case FileTypeJpeg:
        properties.lossyCompressionQuality = 1.0f;
        compression = CompressionJpeg;
        break;
    case FileTypePdf:
        // A page that came from a JPEG file goes in as JPEG data again:
        // stored losslessly it would take several times the space for
        // nothing that was not already lost.
        if (info.compression == CompressionJpeg)
            properties.lossyCompressionQuality = 1.0f;
        compression = CompressionNone;
        break;
    case FileTypeBmp:
    case FileTypePng:
        compression = CompressionNone;
        break;
    case FileTypeGif:
        compression = CompressionLzw;
        break;
    case FileTypeJpeg2000:
        compression = CompressionJpeg2000;
        break;
    }
    options.compression = compression;
    return options;
}
} // namespace

const std::map<FileType, std::vector<Compression>>& WsxImageStorageImpl::supportedFormats()
{
    static const std::map<FileType, std::vector<Compression>> table = {
        {FileTypeTiff, {CompressionDefault, CompressionNone, CompressionCcittG4, CompressionLzw}},
        {FileTypeJpeg, {CompressionDefault, CompressionJpeg}},
        {FileTypePdf, {CompressionDefault, CompressionNone}},
        {FileTypePng, {CompressionDefault, CompressionNone}},
        {FileTypeJpeg2000, {CompressionDefault, CompressionJpeg2000}},
        {FileTypeBmp, {CompressionDefault, CompressionNone}},
        {FileTypeGif, {CompressionDefault, CompressionLzw}},
    };
    return table;
}

const std::map<FileType, std::string>& WsxImageStorageImpl::wsxFileType2FileType()
{
    static const std::map<FileType, std::string> table = {
        {FileTypeNone, platform::kTypeIdentifierTIFF}, {FileTypeTiff, platform::kTypeIdentifierTIFF},
        {FileTypeBmp, platform::kTypeIdentifierBMP},   {FileTypeGif, platform::kTypeIdentifierGIF},
        {FileTypeJpeg, platform::kTypeIdentifierJPEG}, {FileTypePdf, platform::kTypeIdentifierPDF},
        {FileTypePng, platform::kTypeIdentifierPNG},   {FileTypeJpeg2000, platform::kTypeIdentifierJPEG2000},
    };
    return table;
}

std::string WsxImageStorageImpl::convertWsxFileType2FileType(FileType fileType)
{
    const auto& table = wsxFileType2FileType();
    const auto found = table.find(fileType);
    if (found == table.end())
        throw std::invalid_argument("wsxFileType");
    return found->second;
}

FileType WsxImageStorageImpl::convertFileType2WsxFileType(const std::string& identifier)
{
    for (const auto& [fileType, text] : wsxFileType2FileType())
        if (fileType != FileTypeNone && text == identifier)
            return fileType;
    throw std::invalid_argument("File type: " + identifier);
}

void WsxImageStorageImpl::checkFormatsSupported(FileType fileType, Compression compression)
{
    if (fileType == FileTypeNone)
        fileType = FileTypeTiff;
    const std::string details = "FileType = " + std::to_string(static_cast<int>(fileType)) +
                                ", Compression = " + std::to_string(static_cast<int>(compression));
    const auto& table = supportedFormats();
    const auto found = table.find(fileType);
    if (found == table.end() ||
        std::find(found->second.begin(), found->second.end(), compression) == found->second.end())
        throw WsxException(WsxException::InvalidFileTypeOrCompression, details);
}

platform::ImageProperties WsxImageStorageImpl::getOptions(FileType fileType, Compression compression,
                                                          const std::shared_ptr<ImageInfo>& imageInfo)
{
    if (!imageInfo)
        throw std::invalid_argument("getOptions needs an ImageInfo");
    WriteOptions options = decideOptions(fileType, compression, *imageInfo);
    imageInfo->compression = options.compression;
    imageInfo->fileType = fileType;
    return options.properties;
}

int getCompression(FileType fileType, const platform::ImageProperties& properties)
{
    switch (fileType)
    {
    case FileTypeNone:
    case FileTypeTiff:
        return properties.tiff && properties.tiff->compression ? *properties.tiff->compression : CompressionJpeg;
    case FileTypePdf:
        // A PDF page is written without compression of its own choosing; 1 is
        // the value the PDF entry accepts, so a stored page can be written
        // again as PDF with "the compression it has".
        return CompressionNone;
    case FileTypeBmp:
    case FileTypePng:
        return CompressionNone;
    case FileTypeGif:
        return CompressionLzw;
    case FileTypeJpeg:
        return CompressionJpeg;
    case FileTypeJpeg2000:
        return CompressionJpeg2000;
    }
    return CompressionDefault;
}

void getResolution(const platform::ImageProperties& properties, int& xdpi, int& ydpi)
{
    xdpi = 0;
    ydpi = 0;
    if (properties.tiff)
    {
        // Resolutions in centimetres are turned into inches.
        const double unit = properties.tiff->resolutionUnit.value_or(2) == 3 ? 2.54 : 1.0;
        xdpi = roundResolution(properties.tiff->xResolution.value_or(0) * unit);
        ydpi = roundResolution(properties.tiff->yResolution.value_or(0) * unit);
    }
    if (xdpi == 0 || ydpi == 0)
    {
        xdpi = roundResolution(properties.dpiWidth.value_or(0));
        ydpi = roundResolution(properties.dpiHeight.value_or(0));
    }
}

std::shared_ptr<WsxImageStorage> WsxImageStorage::create(const std::string& path, FileType fileType,
                                                         unsigned long imageCount)
{
    return WsxImageStorageImpl::create(path, fileType, imageCount);
}

std::shared_ptr<WsxImageStorage> WsxImageStorage::open(const std::string& path)
{
    return WsxImageStorageImpl::open(path);
}

std::shared_ptr<WsxImageStorage> WsxImageStorageImpl::create(const std::string& path, FileType fileType,
                                                             unsigned long imageCount)
{
    auto storage = std::make_shared<WsxImageStorageImpl>();
    storage->createInternal(path, fileType, imageCount);
    return storage;
}

std::shared_ptr<WsxImageStorage> WsxImageStorageImpl::open(const std::string& path)
{
    auto storage = std::make_shared<WsxImageStorageImpl>();
    storage->openInternal(path);
    return storage;
}

WsxImageStorageImpl::WsxImageStorageImpl() = default;

WsxImageStorageImpl::~WsxImageStorageImpl()
{
    try
    {
        close();
    }
    catch (const std::exception& e)
    {
        Tracer::getInstance().traceEvent(Tracer::error, std::string("Closing an image file failed: ") + e.what());
    }
    catch (...)
    {
        Tracer::getInstance().traceEvent(Tracer::error, "Closing an image file failed");
    }
}

void WsxImageStorageImpl::createInternal(const std::string& path, FileType fileType, unsigned long imageCount)
{
    const std::string identifier = convertWsxFileType2FileType(fileType);
    m_FileType = fileType;
    try
    {
        m_Destination = platform::ImageDestination::createWithFile(path, identifier, imageCount);
        m_WrittenPath = path;
    }
    catch (const platform::ImageIOError& error)
    {
        throw toWsxException(error);
    }
}

void WsxImageStorageImpl::openInternal(const std::string& path)
{
    try
    {
        m_Source = platform::ImageSource::createWithFile(path);
    }
    catch (const platform::ImageIOError& error)
    {
        throw toWsxException(error);
    }
    m_Path = path;
}

void WsxImageStorageImpl::append(std::shared_ptr<WsxImage> image, Compression compression)
{
    if (!m_Destination)
        throw std::logic_error("The image file is not open for writing");
    const auto* pixels = dynamic_cast<const WsxImageImpl*>(image.get());
    if (!pixels)
        throw std::bad_cast();
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    WriteOptions options = decideOptions(m_FileType, compression, *info);
    // A file type that holds one image cannot take a second one; adding it
    // would lose it without a word.
    if (m_AppendedCount > 0 && !m_Destination->supportsMultipleImages())
        throw WsxException(WsxException::SinglePageFileType,
                           "FileType = " + std::to_string(static_cast<int>(m_FileType)));
    try
    {
        // A page not decoded yet goes in as it was coded where the
        // destination takes that coding; else its pixels are decoded now.
        if (!pixels->pixelsDeferred() || !m_Destination->addStoredImage(*pixels->getStoredForm(), options.properties))
            m_Destination->addImage(*pixels->getBitmap(), options.properties);
    }
    catch (const platform::ImageIOError& error)
    {
        m_AddFailed = true;
        throw toWsxException(error);
    }
    catch (...)
    {
        m_AddFailed = true;
        throw;
    }
    ++m_AppendedCount;
    info->compression = options.compression;
    info->fileType = m_FileType;
}

std::shared_ptr<WsxImage> WsxImageStorageImpl::getImage(std::size_t index) const
{
    if (!m_Source)
        throw std::logic_error("The image file is not open for reading");
    if (index >= m_Source->getCount())
        throw std::out_of_range("Image index " + std::to_string(index) + " beyond the file's " +
                                std::to_string(m_Source->getCount()) + " images");
    try
    {
        const platform::ImageProperties properties = m_Source->copyPropertiesAtIndex(index);
        int xdpi = 0;
        int ydpi = 0;
        getResolution(properties, xdpi, ydpi);
        const FileType fileType = convertFileType2WsxFileType(m_Source->getType());

        const int compression = getCompression(fileType, properties);
        // A page whose coded data checks as sound is decoded only when its
        // pixels are needed: copied into another file, it never is.
        if (fileType != FileTypePdf)
            if (auto form = m_Source->createStoredFormAtIndex(index))
                return std::make_shared<WsxImageImpl>(std::move(form), fileType, compression, xdpi, ydpi);

        platform::BitmapRef bitmap;
        if (fileType == FileTypePdf)
        {
            PdfRenderer renderer(m_Path, m_Source->getPdfDocument());
            bitmap = renderer.getPage(index);
        }
        else
        {
            bitmap = m_Source->createImageAtIndex(index);
        }
        bool isBinary = bitmap->getColorSpace()->getModel() == platform::ColorSpaceModel::Monochrome &&
                        properties.depth.value_or(0) == 1;
        // A PDF page is drawn: its 1-bit image stays bitonal only when
        // nothing drawn over it (text, grey shapes) brought other shades.
        if (isBinary && fileType == FileTypePdf)
            isBinary = onlyBlackAndWhite(*bitmap);
        return std::make_shared<WsxImageImpl>(std::move(bitmap), fileType, compression, isBinary, xdpi, ydpi);
    }
    catch (const platform::ImageIOError& error)
    {
        throw toWsxException(error);
    }
}

void WsxImageStorageImpl::checkDecodingWork() const
{
    if (!m_Source)
        throw std::logic_error("The image file is not open for reading");
    std::error_code error;
    const std::uintmax_t fileBytes = std::filesystem::file_size(m_Path, error);
    if (error)
        throw WsxException(WsxException::ErrorReadingFile, m_Path);
    const std::size_t count = m_Source->getCount();
    std::uint64_t pixels = 0;
    try
    {
        for (std::size_t index = 0; index < count; ++index)
        {
            const platform::ImageProperties properties = m_Source->copyPropertiesAtIndex(index);
            const std::uint64_t imagePixels =
                std::uint64_t(properties.pixelWidth.value_or(0)) * properties.pixelHeight.value_or(0);
            pixels = imagePixels > UINT64_MAX - pixels ? UINT64_MAX : pixels + imagePixels;
        }
        platform::DecodeLimits::checkFile(pixels, count, fileBytes);
    }
    catch (const platform::ImageIOError& error)
    {
        throw toWsxException(error);
    }
}

std::size_t WsxImageStorageImpl::getImageCount() const
{
    if (!m_Source)
        throw std::logic_error("The image file is not open for reading");
    return m_Source->getCount();
}

void WsxImageStorageImpl::close()
{
    m_Source.reset();
    m_Path.clear();
    if (!m_Destination)
        return;
    // An unfinished file must not pass for a written one: a file without an
    // image (an empty file, a TIFF header, a PDF without a page) is none.
    if (m_AppendedCount == 0 || m_AddFailed)
    {
        discardWrittenFile();
        throw toWsxException(platform::ImageIOError(platform::ImageIOError::Kind::WriteFailed,
                                                    m_AddFailed ? "An image could not be added to the file"
                                                                : "No image was added to the file"));
    }
    try
    {
        m_Destination->finalize();
        m_Destination.reset();
    }
    catch (const platform::ImageIOError& error)
    {
        discardWrittenFile();
        throw toWsxException(error);
    }
    catch (...)
    {
        discardWrittenFile();
        throw;
    }
}

void WsxImageStorageImpl::discardWrittenFile()
{
    // Released first (it may hold the file open), and so a second close does nothing.
    m_Destination.reset();
    removeFileQuietly(m_WrittenPath);
}
} // namespace wsximaging
