#include "Platform/Host/ImageCapture/PageWriter.h"

#include "InternalCommon/FileRemoval.h"
#include "InternalCommon/WsxException.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace platform
{
std::string pageFileExtension(FileType fileType)
{
    switch (fileType)
    {
    case FileTypeBmp:
        return ".bmp";
    case FileTypeGif:
        return ".gif";
    case FileTypeJpeg:
        return ".jpg";
    case FileTypePdf:
        return ".pdf";
    case FileTypePng:
        return ".png";
    case FileTypeJpeg2000:
        return ".jp2";
    default:
        return ".tif";
    }
}

std::string writePageFile(RawPage& page, const PageFileRequest& request, int number)
{
    const std::string extension = pageFileExtension(request.fileType);
    const std::string base = request.folder + "/" + request.documentName;
    const std::string hidden = request.folder + "/." + request.documentName + std::to_string(number) + "-" +
                               std::to_string(::getpid()) + ".part" + extension;

    auto bitmap = Bitmap::create(page.width, page.height, page.format, page.bytesPerRow,
                                 std::make_shared<const PixelBuffer>(std::move(page.pixels)));
    page.pixels = PixelBuffer();
    auto image = std::make_shared<wsximaging::WsxImageImpl>(bitmap, request.fileType, request.compression, false,
                                                            request.resolution, request.resolution);
    try
    {
        auto storage = wsximaging::WsxImageStorage::create(hidden, request.fileType, 1);
        storage->append(image, request.compression);
        storage->close();
    }
    catch (...)
    {
        removeFileQuietly(hidden);
        throw;
    }

    for (int k = number;; ++k)
    {
        const std::string path = base + std::to_string(k) + extension;
        if (::link(hidden.c_str(), path.c_str()) == 0)
        {
            removeFileQuietly(hidden);
            return path;
        }
        if (errno != EEXIST)
        {
            const std::string reason = std::strerror(errno);
            removeFileQuietly(hidden);
            throw WsxException(WsxException::UnknownError, "Unable to store the scanned page: " + reason);
        }
    }
}
} // namespace platform
