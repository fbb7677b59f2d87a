// PDF documents and pages: page count, crop box, rotation, the entries of a
// page's image resource dictionary, the transform that fits a page into a
// rectangle, and drawing a page into a bitmap context.
//
// The structure is read with qpdf; pages are drawn by poppler on a cairo
// surface over the context's memory. Errors are ImageIOError.
#pragma once

#include "Platform/Imaging/Graphics/BitmapContext.h"
#include "Platform/Imaging/Graphics/Geometry.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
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
};

class PdfDocument;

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

private:
    friend class PdfDocument;
    std::size_t m_Index = 0;
    Rect m_CropBox;
    int m_Rotation = 0;
    bool m_HasXObjects = false;
    std::vector<PdfXObjectEntry> m_XObjects;
};

class PdfDocument
{
public:
    /// Reads the document's structure. Throws ImageIOError (CannotOpen,
    /// NotAnImage for a file that is no PDF, Corrupt).
    static std::unique_ptr<PdfDocument> createWithFile(const std::string& path);
    ~PdfDocument();

    std::size_t getNumberOfPages() const { return m_Pages.size(); }
    /// Page `pageNumber`, counted from 1; throws std::out_of_range otherwise.
    const PdfPage& getPage(std::size_t pageNumber) const;

    /// Draws page `pageNumber` into `context` through its current transform
    /// and clip, the page's own space having its origin at the crop box's
    /// bottom-left corner of the unrotated page. The context must be 8-bit
    /// BGRA premultiplied.
    void drawPage(BitmapContext& context, std::size_t pageNumber) const;

private:
    PdfDocument() = default;
    std::string m_Path;
    std::vector<PdfPage> m_Pages;
};
} // namespace platform
