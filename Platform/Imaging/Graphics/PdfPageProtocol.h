// What the imaging library and its page drawing helper (wsx-pdfpage) say to
// each other over the socket that is the helper's standard input and
// output. Untrusted PDF pages are drawn by poppler in that helper, under a
// memory and time limit, so that no page can make the agent grow or hang.
//
// The library sends one PdfPageRequest per page; the helper answers with a
// PdfPageReply and then either `messageLength` bytes of text (a failure) or
// the page's rows (`bytesPerPixel` x width bytes each, top row first).
// Both sides are built from the same sources on one machine: plain structs.
#pragma once

#include <cstdint>

namespace platform
{
constexpr std::uint32_t kPdfPageProtocolMagic = 0x57535850; // "WSXP"

struct PdfPageRequest
{
    std::uint32_t magic = kPdfPageProtocolMagic;
    /// Page number counted from 1.
    std::uint32_t pageNumber = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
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
};

struct PdfPageReply
{
    std::uint32_t magic = kPdfPageProtocolMagic;
    PdfPageStatus status = PdfPageStatus::Drawn;
    /// 1 (grey) or 3 (RGB); the page is opaque, drawn over white.
    std::uint32_t bytesPerPixel = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t messageLength = 0;
};
} // namespace platform
