// What the imaging library and its page drawing helper (wsx-pdfpage) say to
// each other over the socket that is the helper's descriptor 3
// (kHelperChannelFd). Untrusted PDF pages are drawn by poppler in that helper, under a
// memory and time limit, so that no page can make the agent grow or hang.
//
// The library sends one PdfPageRequest per page; the helper answers with a
// PdfPageReply and then either `messageLength` bytes of text (a failure) or
// the rows (top row first): of a drawn page `bytesPerPixel` x width bytes
// each, of an image's 1-bit samples (width + 7) / 8 bytes each.
// Both sides are built from the same sources on one machine: plain structs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform
{
constexpr std::uint32_t kPdfPageProtocolMagic = 0x57535850; // "WSXP"

enum class PdfPageWork : std::uint32_t
{
    /// Draw the page over white as the transform and clip say.
    Draw = 0,
    /// Decode the samples of the page's 1-bit image `imageKey` (its stream
    /// through its filters, as the drawing reads it): width x height samples.
    ImageSamples = 1,
};

/// Longest image resource name a request carries (without the slash).
constexpr std::size_t kPdfImageKeyBytes = 128;

struct PdfPageRequest
{
    std::uint32_t magic = kPdfPageProtocolMagic;
    PdfPageWork work = PdfPageWork::Draw;
    /// Page number counted from 1.
    std::uint32_t pageNumber = 0;
    /// The bitmap's size, or the image's.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// ImageSamples: the image's name in the page's "XObject" resources,
    /// without the slash, ended by a zero byte.
    char imageKey[kPdfImageKeyBytes] = {};
    /// Displayed page (points, origin top-left, y down) to device pixels
    /// (origin top-left, y down), as cairo takes it: x' = a x + c y + tx.
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    /// Clip in device pixels.
    double clipX = 0, clipY = 0, clipWidth = 0, clipHeight = 0;
    /// Processor seconds the page may take.
    std::uint32_t cpuSeconds = 0;
    /// The address space the helper may use while it draws this page (its
    /// libraries included); 0 keeps the limit it was started with.
    std::uint64_t addressSpaceBytes = 0;
};

enum class PdfPageStatus : std::uint32_t
{
    Drawn = 0,
    Damaged = 1,  // poppler cannot read the document or page
    TooLarge = 2, // the drawing surface does not fit the memory limit
    /// ImageSamples: the image is not one the samples can be read of, or
    /// poppler reported faults in its data: the library draws the page.
    NotDecodable = 3,
};

struct PdfPageReply
{
    std::uint32_t magic = kPdfPageProtocolMagic;
    PdfPageStatus status = PdfPageStatus::Drawn;
    /// Draw: 1 (grey) or 3 (RGB); the page is opaque, drawn over white.
    /// ImageSamples: 0 (one bit a sample).
    std::uint32_t bytesPerPixel = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t messageLength = 0;
};
} // namespace platform
