#include "WsxService/Tasks/DecodedPageCache.h"

#include "WsxImaging/FileTypes.h"
#include "WsxImaging/WsxImageImpl.h"

#include <sys/stat.h>

namespace
{
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

bool identify(const std::string& path, FileIdentity& identity)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    return true;
}
} // namespace

struct DecodedPageCache::Entry
{
    std::string path;
    FileIdentity identity;
    platform::BitmapRef bitmap;
    int fileType = 0;
    int compression = 0;
    int xdpi = 0;
    int ydpi = 0;
};

DecodedPageCache& DecodedPageCache::instance()
{
    static DecodedPageCache cache;
    return cache;
}

bool DecodedPageCache::readsBackUnchanged(const wsximaging::WsxImage& image)
{
    const auto* pixels = dynamic_cast<const wsximaging::WsxImageImpl*>(&image);
    const auto info = image.getImageInfo();
    if (!pixels || !info || !info->colorFormat)
        return false;
    const auto format = pixels->getBitmap()->getFormat();
    const bool grey = format == platform::PixelFormat::Gray8 && info->colorFormat->bitsPerComponent == 8;
    // The TIFF decoder gives 24-bit RGB; the unused byte of a 32-bit page
    // (what the drawing filters give) is not written, so its pixels read back
    // the same, in the other layout every filter takes as well.
    const bool colour = format == platform::PixelFormat::RGB24 || format == platform::PixelFormat::RGBX32;
    const bool tiff = info->fileType == FileTypeTiff || info->fileType == FileTypeNone;
    const bool lossless = info->compression == CompressionNone || info->compression == CompressionLzw;
    return (grey || colour) && tiff && lossless;
}

void DecodedPageCache::keep(const std::string& path, const std::shared_ptr<wsximaging::WsxImage>& image)
{
    auto entry = std::make_shared<Entry>();
    if (!image || !readsBackUnchanged(*image) || !identify(path, entry->identity))
        return drop(path);
    const auto& bitmap = static_cast<const wsximaging::WsxImageImpl&>(*image).getBitmap();
    if (bitmap->getDataLength() > kMaxBytes)
        return drop(path);
    const auto info = image->getImageInfo();
    entry->path = path;
    entry->bitmap = bitmap;
    // A TIFF written for "no file type" reads back as a TIFF.
    entry->fileType = info->fileType == FileTypeNone ? FileTypeTiff : info->fileType;
    entry->compression = info->compression;
    entry->xdpi = info->xdpi;
    entry->ydpi = info->ydpi;
    std::shared_ptr<Entry> previous;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        previous = std::move(m_Entry);
        m_Entry = std::move(entry);
    }
    // The page kept before is released outside the lock.
}

std::shared_ptr<wsximaging::WsxImage> DecodedPageCache::find(const std::string& path)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Entry || m_Entry->path != path)
            return nullptr;
        entry = m_Entry;
    }
    FileIdentity now;
    if (!identify(path, now) || !(now == entry->identity))
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Entry == entry)
            m_Entry.reset();
        return nullptr;
    }
    return std::make_shared<wsximaging::WsxImageImpl>(entry->bitmap, entry->fileType, entry->compression, false,
                                                      entry->xdpi, entry->ydpi);
}

void DecodedPageCache::drop(const std::string& path)
{
    std::shared_ptr<Entry> dropped;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Entry && m_Entry->path == path)
        dropped = std::move(m_Entry);
}

void DecodedPageCache::dropUnder(const std::string& folder)
{
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::shared_ptr<Entry> dropped;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Entry && m_Entry->path.compare(0, prefix.size(), prefix) == 0)
        dropped = std::move(m_Entry);
}

void DecodedPageCache::clear()
{
    std::shared_ptr<Entry> dropped;
    std::lock_guard<std::mutex> lock(m_Mutex);
    dropped = std::move(m_Entry);
}

std::size_t DecodedPageCache::keptBytes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entry ? m_Entry->bitmap->getDataLength() : 0;
}
