// One scanned page in memory, as SANE delivered it converted to a bitmap
// layout the image model takes (1-bit grey with 1 = white, 8-bit grey, RGB).
// A page of one frame is received straight into the memory it is kept in
// and converted there: a scan holds one page and the helper's bounded
// read-ahead, no copies.
#pragma once

#include "Platform/Host/ImageCapture/RemoteSaneDevice.h"
#include "Platform/Imaging/Graphics/Bitmap.h"

#include <sane/sane.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform
{
struct RawPage
{
    std::size_t width = 0;
    std::size_t height = 0;
    PixelFormat format = PixelFormat::Gray8; // Gray1, Gray8 or RGB24
    std::size_t bytesPerRow = 0;
    PixelBuffer pixels;
};

/// Pages larger than this on a side, or with more pixels than
/// kMaxPagePixels, are refused.
constexpr std::size_t kMaxPageSide = 32767;
constexpr std::size_t kMaxPagePixels = std::size_t(1) << 28;

/// How reading a page ended.
struct PageReadResult
{
    /// SANE_STATUS_GOOD for a complete page, SANE_STATUS_CANCELLED when the
    /// reader was told to stop, a failed SANE call's status, or
    /// SANE_STATUS_IO_ERROR for a page that cannot be taken.
    SANE_Status status = SANE_STATUS_GOOD;
    /// Why the page cannot be taken (a page too large, a page shorter than
    /// announced); empty when SANE's status says it all.
    std::string reason;
};

/// Reads the page whose first frame sane_start has just started: all its
/// frames (one grey or RGB frame, or three single-colour frames with a
/// sane_start before the second and third), with a height that may be
/// unknown in advance. 16-bit samples keep their high byte; 1-bit grey is
/// turned round, since SANE's 1 is black. `cancelled` is asked before each
/// read. A lost helper throws HelperLost, as does one that sends more data
/// than the frame's parameters announced.
PageReadResult readPage(RemoteSaneDevice& device, const std::function<bool()>& cancelled, RawPage& page);

/// Turns the page as an EXIF orientation code says (2 mirror, 3 half turn,
/// 4 flip, 5 transpose, 6 quarter turn clockwise, 7 transverse, 8 quarter
/// turn anticlockwise); 1 and unknown codes leave it as it is.
void orientPage(RawPage& page, int orientation);
} // namespace platform
