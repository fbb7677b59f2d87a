// PDF documents and pages: page count, crop box, rotation, the entries of a
// page's image resource dictionary, the transform that fits a page into a
// rectangle, and drawing a page into a bitmap context.
//
// The structure is read with qpdf, once, in this process; a page's entries
// are read when the page is first asked for. Pages are drawn by poppler in
// our helper process (PdfPageProcess), one per document, started at the
// first drawing. Errors are ImageIOError.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/Geometry.h"
#include "Platform/Imaging/Graphics/PdfPageProcess.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform
{
/// One entry of a page's "XObject" resource dictionary.
struct PdfXObjectEntry
{
    std::string key;
    bool isStream = false;
    /// The stream dictionary's "Subtype" name without the slash ("" when none).
    std::string subtype;
    /// The stream dictionary's integer "Width" and "Height", when they are integers.
    std::optional<long long> width;
    std::optional<long long> height;
    /// The stream's last filter without the slash ("" when none): what
    /// decoding the image costs depends on it.
    std::string filter;
    /// The image's integer "BitsPerComponent", when it is one; 1 for a
    /// stencil mask ("ImageMask" true).
    std::optional<long long> bitsPerComponent;
};

class PdfDocument;
struct PdfStructure;

/// The longest decoded content stream read to find where a page's image lies.
constexpr std::size_t kMaxPlacementContentBytes = std::size_t(4) << 20;

class PdfPage
{
public:
    /// The crop box (the media box when there is none), in points.
    Rect getCropBox() const { return m_CropBox; }
    /// The page's rotation in degrees: 0, 90, 180 or 270.
    int getRotationAngle() const { return m_Rotation; }
    /// The page's "Resources"/"XObject" entries (the resources inherited from
    /// the page tree count as the page's own); empty when there are none.
    /// `hasXObjectDictionary` tells whether the dictionary exists.
    const std::vector<PdfXObjectEntry>& getXObjects() const { return m_XObjects; }
    bool hasXObjectDictionary() const { return m_HasXObjects; }
    /// The map that fits the crop box, turned by the page's rotation, into
    /// `rect`: aspect ratio kept, centred, never enlarged.
    AffineTransform getDrawingTransform(const Rect& rect) const;
    /// Where the page's one image lies (page space, points): the rectangle
    /// its content draws the image into, when it draws it once, upright
    /// (mirrored or not) and inside the crop box; else the crop box, which
    /// the image of a scanned page fills.
    ///
    /// Notes:
    ///  1. A picture smaller than its page (img2pdf fitting a picture into
    ///     A4) shows its real scale only here: its pixels over the crop box
    ///     would give each axis a different resolution.
    ///  2. Content streams longer than kMaxPlacementContentBytes, inline
    ///     images, forms and turned or skewed placements are not followed.
    Rect getImagePlacement() const { return m_ImagePlacement; }
    /// True when getImagePlacement is where the content draws the image;
    /// false when it is the crop box standing in for a placement that
    /// could not be followed (turned or skewed, drawn twice, ...).
    bool hasImagePlacement() const { return m_HasImagePlacement; }
    /// The scale, in pixels per point along the shown page's width and
    /// height, at which the page is drawn into a bitmap of `width` x
    /// `height` pixels (turned as the page is shown) that its image fills:
    /// each axis at its own scale when the image's placement is known, so
    /// that every image pixel lands on one of the bitmap; otherwise the
    /// crop box fits the bitmap with its proportions kept, at one scale.
    std::pair<double, double> getDrawingScale(double width, double height) const;

private:
    friend class PdfDocument;
    std::size_t m_Index = 0;
    Rect m_CropBox;
    int m_Rotation = 0;
    Rect m_ImagePlacement;
    bool m_HasImagePlacement = false;
    bool m_HasXObjects = false;
    std::vector<PdfXObjectEntry> m_XObjects;
};

class PdfDocument
{
public:
    /// Reads the document's structure and counts its pages. Throws
    /// ImageIOError (CannotOpen, NotAnImage for a file that is no PDF,
    /// Corrupt, TooLarge for more pages than a file may hold).
    static std::unique_ptr<PdfDocument> createWithFile(const std::string& path,
                                                       const PdfPageLimits& limits = PdfPageLimits());
    ~PdfDocument();

    std::size_t getNumberOfPages() const { return m_PageCount; }
    /// Page `pageNumber`, counted from 1; throws std::out_of_range otherwise.
    const PdfPage& getPage(std::size_t pageNumber) const;

    /// Draws page `pageNumber` over white into a `width` x `height` bitmap:
    /// `userToBitmap` maps the page's own space (origin at the crop box's
    /// bottom-left corner of the unrotated page, y up) to the bitmap's (y
    /// up, origin bottom-left), and only the pixels whose centres lie in
    /// `clip` (page space) are drawn. Returns an opaque 8-bit grey bitmap
    /// when the drawn page is grey, else RGB.
    ///
    /// Notes:
    ///  1. What drawing takes (the helper's surface, poppler's copy of the
    ///     image and its decoder's memory, and the returned pixels) is
    ///     reserved from the process's pixel budget first; a page that would
    ///     break it is refused (TooLarge) before anything is drawn.
    ///  2. The helper may use only that much address space for the page.
    BitmapRef drawPage(std::size_t pageNumber, std::size_t width, std::size_t height,
                       const AffineTransform& userToBitmap, const Rect& clip) const;

    /// The memory the helper needs to draw a page of `pixels` whose image
    /// has the filter `filter`: its own base and, per pixel, the surface,
    /// poppler's copy of the image and the image decoder's work.
    static std::uint64_t drawingBytes(std::uint64_t pixels, const std::string& filter);

private:
    PdfDocument() = default;
    std::string m_Path;
    PdfPageLimits m_Limits;
    std::size_t m_PageCount = 0;
    std::unique_ptr<PdfStructure> m_Structure;
    mutable std::vector<std::unique_ptr<PdfPage>> m_Pages;
    mutable std::unique_ptr<PdfPageProcess> m_Drawing;
};
} // namespace platform
