// Limits on the images a decoder accepts from a file, checked before any
// pixel memory is taken: files come from outside (imports posted by any web
// page), and a small file can declare a huge image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform
{
struct DecodeLimits
{
    /// Largest width or height.
    static constexpr std::uint64_t maxSide = 32767;
    /// Largest width x height.
    static constexpr std::uint64_t maxPixels = std::uint64_t(1) << 28;
    /// Most images read from one file (pages, frames, directories).
    static constexpr std::size_t maxImages = 10000;

    /// The work of reading every image of one file, in pixels decoded, grows
    /// with the file: one image of the largest size, and pixelsPerFileByte
    /// more for each byte of the file, up to maxFilePixels. Lossless coding
    /// of 8-bit pixels packs at most a few thousand into a byte, and scanned
    /// bitonal text pages about a thousand; only pages that share their data
    /// (directories over one strip, PDF pages over one picture, small frames
    /// on a huge GIF screen) or nearly blank bitonal pages come past it.
    static constexpr std::uint64_t pixelsPerFileByte = 4096;
    /// 128 images of the largest size (about 3,900 A4 pages at 300 dpi).
    static constexpr std::uint64_t maxFilePixels = std::uint64_t(1) << 35;

    /// Throws ImageIOError (TooLarge) naming `what` when width x height
    /// breaks a limit, (Corrupt) when a side is 0.
    static void check(std::uint64_t width, std::uint64_t height, const char* what);

    /// The most pixels all images of a file of `fileBytes` bytes may decode to.
    static std::uint64_t filePixelBudget(std::uint64_t fileBytes);
    /// Throws ImageIOError (TooLarge) when `imageCount` images of `pixels` in
    /// all are beyond the budget of a file of `fileBytes` bytes.
    static void checkFile(std::uint64_t pixels, std::size_t imageCount, std::uint64_t fileBytes);
};
} // namespace platform
