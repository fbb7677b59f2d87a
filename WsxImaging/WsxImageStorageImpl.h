// The storage over the platform's image sources and destinations, with the
// tables of file types: which compressions each type accepts and which type
// identifier stands for it.
#pragma once

#include "Platform/Imaging/ImageIO/ImageProperties.h"
#include "WsxImaging/ImagingApi.h"
#include "WsxImaging/WsxImageStorage.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
class ImageSource;
class ImageDestination;
} // namespace platform

namespace wsximaging
{
class WSX_IMAGING_API WsxImageStorageImpl : public WsxImageStorage
{
public:
    static std::shared_ptr<WsxImageStorage> create(const std::string& path, FileType fileType,
                                                   unsigned long imageCount);
    static std::shared_ptr<WsxImageStorage> open(const std::string& path);

    WsxImageStorageImpl();
    ~WsxImageStorageImpl() override;

    void append(std::shared_ptr<WsxImage> image, Compression compression) override;
    std::shared_ptr<WsxImage> getImage(std::size_t index) const override;
    std::size_t getImageCount() const override;
    void close() override;
    void checkDecodingWork() const override;

    /// The two steps of create and open on an existing object.
    void createInternal(const std::string& path, FileType fileType, unsigned long imageCount);
    void openInternal(const std::string& path);

    /// The type identifier (a MIME type) of a file type; 0 gives TIFF's.
    /// Throws std::invalid_argument("wsxFileType") for an unknown value.
    static std::string convertWsxFileType2FileType(FileType fileType);
    /// The file type of a type identifier (never 0); throws
    /// std::invalid_argument("File type: " + identifier) for an unknown one.
    static FileType convertFileType2WsxFileType(const std::string& identifier);

    /// Throws WsxException -14 with "FileType = %1%, Compression = %2%" when
    /// the storage does not write `compression` for `fileType` (0 is TIFF).
    static void checkFormatsSupported(FileType fileType, Compression compression);
    /// The properties of one written image; records the compression decided
    /// and `fileType` in `imageInfo`.
    static platform::ImageProperties getOptions(FileType fileType, Compression compression,
                                                const std::shared_ptr<ImageInfo>& imageInfo);

    /// Accepted compressions per file type.
    static const std::map<FileType, std::vector<Compression>>& supportedFormats();
    /// Type identifier per file type (8 entries, 0 included).
    static const std::map<FileType, std::string>& wsxFileType2FileType();

private:
    FileType m_FileType = FileTypeNone;
    std::unique_ptr<platform::ImageSource> m_Source;
    std::unique_ptr<platform::ImageDestination> m_Destination;
    std::string m_Path;
    std::size_t m_AppendedCount = 0;
    /// An image that the destination failed to add: what it wrote is no file.
    bool m_AddFailed = false;
    /// The file being written (created storages only): removed when it
    /// cannot be completed.
    std::string m_WrittenPath;

    /// Drops the destination unfinished and removes its file.
    void discardWrittenFile();
};

/// The compression reported for an image read from a file of `fileType`.
int getCompression(FileType fileType, const platform::ImageProperties& properties);
/// The resolution reported for an image read with `properties`: the TIFF
/// resolution when both values are given and not 0, else the DPI values.
void getResolution(const platform::ImageProperties& properties, int& xdpi, int& ydpi);
} // namespace wsximaging
