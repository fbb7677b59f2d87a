// Properties of one image of a file: what a reader found and what a writer is
// asked to write. A field that is not set was not given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform
{
// The "{TIFF}" properties.
struct TiffProperties
{
    std::optional<int> compression;
    /// As stored, in the unit of `resolutionUnit`.
    std::optional<double> xResolution;
    std::optional<double> yResolution;
    /// 1 none, 2 inch, 3 centimetre.
    std::optional<int> resolutionUnit;
};

struct ImageProperties
{
    /// Dots per inch.
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;
    /// Bits per component of the stored image.
    std::optional<int> depth;
    /// Pixel size of the stored image (readers only).
    std::optional<std::uint32_t> pixelWidth;
    std::optional<std::uint32_t> pixelHeight;
    std::optional<TiffProperties> tiff;
    /// 0.0 to 1.0; writers of lossy formats only.
    std::optional<float> lossyCompressionQuality;
};

// Type identifiers of the image file types (MIME types).
inline constexpr const char* kTypeIdentifierTIFF = "image/tiff";
inline constexpr const char* kTypeIdentifierJPEG = "image/jpeg";
inline constexpr const char* kTypeIdentifierPDF = "application/pdf";
inline constexpr const char* kTypeIdentifierPNG = "image/png";
inline constexpr const char* kTypeIdentifierJPEG2000 = "image/jp2";
inline constexpr const char* kTypeIdentifierBMP = "image/bmp";
inline constexpr const char* kTypeIdentifierGIF = "image/gif";
} // namespace platform
