// The decoded page of the latest version a chain step stored, kept for the
// next step, so that a chain of steps does not decode the file it has just
// encoded (an LZW page takes about as long to decode as a quarter turn).
//
// One page is kept for the whole agent (the bound on its memory), and only
// pages whose file reads back to exactly the same pixels and description:
// 8-bit grey or RGB (24-bit, or 32-bit with an unused byte) written as an
// uncompressed or LZW TIFF. The file is still
// written as asked and stays what every reply is made from; the kept page is
// tied to the file's identity (device, inode, size, modification time) and is
// given out only while the file is that very file, so a version that was
// removed, replaced or written anew is read from its file again. A job drops
// the page when it ends, and an import drops it before it reads a document.
#pragma once

#include "WsxImaging/WsxImage.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class DecodedPageCache
{
public:
    /// Pages above this are not kept.
    static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

    static DecodedPageCache& instance();

    /// Keeps `image` as the decoded page of the file just written at `path`
    /// with the file type and compression the image's description records;
    /// replaces the page kept before. Does nothing for a page that would not
    /// read back the same or is too large.
    void keep(const std::string& path, const std::shared_ptr<wsximaging::WsxImage>& image);
    /// A new image over the kept page of `path` (its own description, the
    /// pixels shared and never changed), or nothing when none is kept for the
    /// file as it is now.
    std::shared_ptr<wsximaging::WsxImage> find(const std::string& path);
    /// Drops the page of `path`, or of any file under the folder `folder`.
    void drop(const std::string& path);
    void dropUnder(const std::string& folder);
    void clear();

    /// The bytes of pixels kept (0 or one page).
    std::size_t keptBytes() const;
    /// True when an image of this kind and description reads back unchanged
    /// from its file.
    static bool readsBackUnchanged(const wsximaging::WsxImage& image);

private:
    struct Entry;
    mutable std::mutex m_Mutex;
    std::shared_ptr<Entry> m_Entry;
};
