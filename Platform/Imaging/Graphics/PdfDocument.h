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

/// A page's one image when the page shows nothing but it and its samples are
/// black and white: a 1-bit grey image or a stencil mask, without a mask,
/// optional content or a Decode array other than [0 1] or [1 0], drawn once
/// by a content that does nothing else (q, Q, cm and that one Do), upright,
/// on a page without annotations. Such a page drawn over white is the image
/// put in place.
struct PdfBitonalImage
{
    /// Its name in the page's "XObject" resources, with the slash.
    std::string key;
    std::size_t width = 0;
    std::size_t height = 0;
    /// The sample value that shows black: 0, or 1 under Decode [1 0].
    int blackSample = 0;
    /// Image space (the unit square, first row at the top) to page space.
    AffineTransform placement;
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
    /// The scale, in pixels per point along the shown page's width and
    /// height, at which the page is drawn into a bitmap of `width` x
    /// `height` pixels (turned as the page is shown) that its image fills:
    /// each axis at its own scale when the image's placement is known, so
    /// that every image pixel lands on one of the bitmap; otherwise the
    /// crop box fits the bitmap with its proportions kept, at one scale.
    std::pair<double, double> getDrawingScale(double width, double height) const;
    /// The page's one image when the page shows nothing else and it is
    /// black and white (see PdfBitonalImage); none otherwise.
    const std::optional<PdfBitonalImage>& getBitonalImage() const { return m_BitonalImage; }

private:
    friend class PdfDocument;
    std::size_t m_Index = 0;
    Rect m_CropBox;
    int m_Rotation = 0;
    Rect m_ImagePlacement;
    bool m_HasImagePlacement = false; // m_ImagePlacement is where the content draws the image
    bool m_HasXObjects = false;
    std::vector<PdfXObjectEntry> m_XObjects;
    std::optional<PdfBitonalImage> m_BitonalImage;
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

    /// The page as drawPage would draw it, made without drawing, as a 1-bit
    /// grey bitmap: when the page shows nothing but a black-and-white image
    /// (getBitonalImage) that the transform puts pixel on pixel (upright or
    /// turned or mirrored by quarter turns), the image's samples are put in
    /// place. None for any other page, and when the samples cannot be read
    /// without a fault: drawPage draws those.
    ///
    /// Notes:
    ///  1. The samples of a Group 4 image (the CCITT filter alone, K < 0)
    ///     are decoded here by libtiff, which reads every imported Group 4
    ///     TIFF too, and those of images under the filters qpdf decodes
    ///     (Flate, LZW, RunLength, ASCII) by qpdf, which reads the content
    ///     streams here already; both bounded to the image's size. Every
    ///     other image (JBIG2, other CCITT forms, and these when they do not
    ///     decode cleanly) is read by poppler in the helper, within its
    ///     limits.
    ///  2. A Group 4 image that becomes the bitmap as it is, keeps its coded
    ///     bytes with it (StoredForm), so that it is not encoded again.
    BitmapRef drawBitonalPage(std::size_t pageNumber, std::size_t width, std::size_t height,
                              const AffineTransform& userToBitmap, const Rect& clip) const;

    /// The memory the helper needs to draw a page of `pixels` whose image
    /// has the filter `filter`: its own base and, per pixel, the surface,
    /// poppler's copy of the image and the image decoder's work.
    static std::uint64_t drawingBytes(std::uint64_t pixels, const std::string& filter);
    /// The memory the helper needs to read the samples of a 1-bit image of
    /// `pixels`.
    static std::uint64_t samplesBytes(std::uint64_t pixels);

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
