// What the fuzz targets share: a file in memory for the readers that take a
// path, and the file type signatures that keep each image target on its own
// decoder.
#pragma once

#include "WsxImaging/FileTypes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzzing
{
/// A file that lives in memory only (memfd), reachable by a path as the
/// readers and writers of the imaging library want one. Writing keeps no disk
/// busy and leaves nothing behind.
class MemoryFile
{
public:
    explicit MemoryFile(const char* name) : m_Descriptor(memfd_create(name, 0))
    {
        if (m_Descriptor < 0)
            std::abort();
        m_Path = "/proc/self/fd/" + std::to_string(m_Descriptor);
    }
    ~MemoryFile() { ::close(m_Descriptor); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    /// Replaces the contents with `size` bytes at `data`.
    void assign(const std::uint8_t* data, std::size_t size)
    {
        if (ftruncate(m_Descriptor, 0) != 0)
            std::abort();
        std::size_t written = 0;
        while (written < size)
        {
            const ssize_t n = pwrite(m_Descriptor, data + written, size - written, static_cast<off_t>(written));
            if (n <= 0)
                std::abort();
            written += static_cast<std::size_t>(n);
        }
    }
    const std::string& path() const { return m_Path; }

private:
    int m_Descriptor;
    std::string m_Path;
};

/// True when `data` starts the way the imaging library recognises a file of
/// `fileType` (a PDF header may lie anywhere in the first kilobyte).
inline bool hasSignature(FileType fileType, const std::uint8_t* data, std::size_t size)
{
    auto startsWith = [&](const char* magic, std::size_t length) {
        return size >= length && std::memcmp(data, magic, length) == 0;
    };
    switch (fileType)
    {
    case FileTypeNone:
    case FileTypeTiff:
        return startsWith("II*\0", 4) || startsWith("MM\0*", 4) || startsWith("II+\0", 4) || startsWith("MM\0+", 4);
    case FileTypeJpeg:
        return startsWith("\xFF\xD8\xFF", 3);
    case FileTypePng:
        return startsWith("\x89PNG\r\n\x1A\n", 8);
    case FileTypeJpeg2000:
        return startsWith("\0\0\0\x0CjP  \r\n\x87\n", 12) || startsWith("\xFF\x4F\xFF\x51", 4);
    case FileTypeBmp:
        return startsWith("BM", 2);
    case FileTypeGif:
        return startsWith("GIF87a", 6) || startsWith("GIF89a", 6);
    case FileTypePdf:
        for (std::size_t i = 0; i + 5 <= size && i < 1024; ++i)
            if (std::memcmp(data + i, "%PDF-", 5) == 0)
                return true;
        return false;
    }
    return false;
}
} // namespace fuzzing
