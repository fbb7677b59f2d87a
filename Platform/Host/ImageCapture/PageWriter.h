// Writing a scanned page as an image file of the job folder, through the
// imaging library's storage.
#pragma once

#include "Platform/Host/ImageCapture/RawPage.h"
#include "WsxImaging/FileTypes.h"

#include <string>

namespace platform
{
struct PageFileRequest
{
    std::string folder;
    std::string documentName; // "O_"
    FileType fileType = FileTypeTiff;
    Compression compression = CompressionDefault;
    int resolution = 0;
};

/// The file name extension of a file type (".tif" for none given).
std::string pageFileExtension(FileType fileType);

/// Writes `page` as "<documentName><k><ext>" in the request's folder, with k
/// the first free number from `number` up, and returns the file's path. The
/// file is written under a hidden name first and then linked into place, so
/// no reader sees half a file and no existing file is replaced. The folder
/// is never created. Throws the storage's WsxException (or a standard
/// exception) when the page cannot be written. The page's pixels are taken
/// over, not copied: `page` is left empty.
std::string writePageFile(RawPage& page, const PageFileRequest& request, int number);
} // namespace platform
