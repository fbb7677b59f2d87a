// Draws one page of a PDF file into a bitmap. A page that holds exactly one
// image is drawn at that image's pixel size, the rectangle the image is drawn
// into filling the bitmap, so scanned documents saved as PDF come back at
// their scan resolution and pictures smaller than their page at theirs;
// other pages are refused unless the text-PDF mode is on, which draws them
// at a chosen resolution.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/PdfDocument.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class PdfRenderer
{
public:
    explicit PdfRenderer(const std::string& path);
    /// A renderer over a document already read (an image storage's), so that
    /// its pages are neither parsed nor drawn by a new helper for each page.
    PdfRenderer(const std::string& path, std::shared_ptr<const platform::PdfDocument> document);

    /// The resolution pages are drawn at in the text-PDF mode (72 at first).
    void setRenderingDpi(unsigned dpi) { m_RenderingDpi = dpi; }
    unsigned getRenderingDpi() const { return m_RenderingDpi; }
    /// With the text-PDF mode on, every page is drawn whole (its crop box) at
    /// the rendering resolution, whatever it holds; off at first.
    void setTextPdfRenderingEnabled(bool enabled) { m_TextPdfRenderingEnabled = enabled; }
    bool getTextPdfRenderingEnabled() const { return m_TextPdfRenderingEnabled; }

    /// Whether a page that shows nothing but a black-and-white image put
    /// pixel on pixel is made from the image's samples as a 1-bit bitmap
    /// (on, the default) or drawn like every other page; both give the
    /// same pixels.
    void setBitonalPagesAsBits(bool enabled) { m_BitonalPagesAsBits = enabled; }

    /// Page `index` (from 0) as a new RGB bitmap. Throws WsxException -39
    /// "Specified PDF file isn't image-only." for a page that does not hold
    /// exactly one image (text-PDF mode off), -39 for a file that is no PDF,
    /// -31 for a page beyond the drawing limits or the memory budget or one
    /// that takes too long to draw, std::out_of_range for an index past the
    /// last page. The page is drawn over white: 8-bit grey when it is grey,
    /// else RGB, never with alpha; 1-bit grey when it is a black-and-white
    /// image put in place.
    platform::BitmapRef getPage(std::size_t index);

    /// True, with the image's size, when the page holds exactly one image of
    /// positive width and height; false otherwise (width and height unchanged).
    bool getPageImageSize(const platform::PdfPage& page, std::size_t& width, std::size_t& height) const;

    /// Adds the size of `object` to `list` when it is an image stream with
    /// integer width and height.
    static void parsePageXObject(const std::string& key, const platform::PdfXObjectEntry& object,
                                 std::vector<std::pair<long long, long long>>& list);

private:
    unsigned m_RenderingDpi = 72;
    std::string m_PdfPath;
    bool m_TextPdfRenderingEnabled = false;
    bool m_BitonalPagesAsBits = true;
    std::shared_ptr<const platform::PdfDocument> m_Document;
};
