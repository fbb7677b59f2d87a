#include "WsxImaging/PdfRenderer.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"
#include "WsxImaging/FileErrors.h"

#include <cmath>
#include <stdexcept>

namespace
{
const char* const kNotImageOnly = "Specified PDF file isn't image-only.";

// Rounds through single precision, halves away from zero, as sizes are kept.
std::size_t toPixels(double value)
{
    const float rounded = std::round(static_cast<float>(value));
    return rounded > 0 ? static_cast<std::size_t>(rounded) : 0;
}
} // namespace

PdfRenderer::PdfRenderer(const std::string& path) : m_PdfPath(path) {}

PdfRenderer::PdfRenderer(const std::string& path, std::shared_ptr<const platform::PdfDocument> document)
    : m_PdfPath(path), m_Document(std::move(document))
{
}

void PdfRenderer::parsePageXObject(const std::string&, const platform::PdfXObjectEntry& object,
                                   std::vector<std::pair<long long, long long>>& list)
{
    if (object.isStream && object.subtype == "Image" && object.width && object.height)
        list.emplace_back(*object.width, *object.height);
}

bool PdfRenderer::getPageImageSize(const platform::PdfPage& page, std::size_t& width, std::size_t& height) const
{
    if (!page.hasXObjectDictionary())
        return false;
    std::vector<std::pair<long long, long long>> sizes;
    for (const platform::PdfXObjectEntry& entry : page.getXObjects())
        parsePageXObject(entry.key, entry, sizes);
    if (sizes.size() != 1 || sizes[0].first <= 0 || sizes[0].second <= 0)
        return false;
    width = static_cast<std::size_t>(sizes[0].first);
    height = static_cast<std::size_t>(sizes[0].second);
    return true;
}

platform::BitmapRef PdfRenderer::getPage(std::size_t index)
{
    using platform::AffineTransform;
    using platform::Rect;
    try
    {
        std::shared_ptr<const platform::PdfDocument> document = m_Document;
        if (!document)
            document = platform::PdfDocument::createWithFile(m_PdfPath);
        const platform::PdfPage& page = document->getPage(index + 1);
        const Rect cropBox = page.getCropBox().standardized();
        const int rotation = page.getRotationAngle();
        const bool turned = rotation == 90 || rotation == 270;
        if (cropBox.size.width <= 0 || cropBox.size.height <= 0)
            throw WsxException(WsxException::BadImageFile, "PDF page without a size");

        double width = 0;
        double height = 0;
        if (m_TextPdfRenderingEnabled)
        {
            const float factor = static_cast<float>(m_RenderingDpi / 72.0);
            width = (turned ? cropBox.size.height : cropBox.size.width) * factor;
            height = (turned ? cropBox.size.width : cropBox.size.height) * factor;
        }
        else
        {
            std::size_t imageWidth = 0;
            std::size_t imageHeight = 0;
            if (!getPageImageSize(page, imageWidth, imageHeight))
                throw WsxException(WsxException::BadImageFile, kNotImageOnly);
            // The image fills the page as it is shown: on a page turned by a
            // quarter, its width runs along the shown page's height.
            width = double(turned ? imageHeight : imageWidth);
            height = double(turned ? imageWidth : imageHeight);
        }
        const std::size_t pixelWidth = toPixels(width);
        const std::size_t pixelHeight = toPixels(height);
        platform::DecodeLimits::check(pixelWidth, pixelHeight, "PDF page");

        // The page's shown height, and how much the page must grow so that
        // it fills the bitmap.
        const double pageWidth = turned ? cropBox.size.height : cropBox.size.width;
        const double pageHeight = turned ? cropBox.size.width : cropBox.size.height;
        const double ratio = height / pageHeight;

        AffineTransform transform = page.getDrawingTransform(Rect(0, 0, width, height));
        if (ratio > 1)
        {
            // Grown about the centre of the crop box: by the height ratio
            // upwards, and across by the width ratio, so that a page whose
            // image has unequal resolutions still fills the bitmap (the two
            // ratios are the same for equal resolutions).
            const double cx = cropBox.origin.x + cropBox.size.width / 2;
            const double cy = cropBox.origin.y + cropBox.size.height / 2;
            const double across = width / pageWidth;
            const double growX = turned ? ratio : across;
            const double growY = turned ? across : ratio;
            AffineTransform grow = AffineTransform::makeTranslation(-cx, -cy);
            grow = AffineTransform::concat(grow, AffineTransform::makeScale(growX, growY));
            grow = AffineTransform::concat(grow, AffineTransform::makeTranslation(cx, cy));
            transform = AffineTransform::concat(grow, transform);
        }
        // Drawn over white by the helper; the clip is the crop box.
        return document->drawPage(index + 1, pixelWidth, pixelHeight, transform, cropBox);
    }
    catch (const platform::ImageIOError& error)
    {
        throw wsximaging::toWsxException(error);
    }
}
