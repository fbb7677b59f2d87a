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

    /// Throws ImageIOError (TooLarge) naming `what` when width x height
    /// breaks a limit, (Corrupt) when a side is 0.
    static void check(std::uint64_t width, std::uint64_t height, const char* what);
};
} // namespace platform
