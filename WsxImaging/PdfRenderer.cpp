#include "WsxImaging/PdfRenderer.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"
#include "WsxImaging/FileErrors.h"

#include <cmath>
#include <stdexcept>
#include <utility>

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
            // The page as it is shown, at the chosen resolution.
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

        // What fills the bitmap, turned as the page is shown: the rectangle
        // the image is drawn into (the crop box, unless the picture is
        // smaller than its page), scaled on each axis to the bitmap so that
        // every pixel of the image lands on one of the bitmap; when the
        // content places the image turned or skewed, the crop box fitted
        // with its proportions kept, centred. In the text-PDF mode the whole
        // crop box at the chosen resolution.
        const Rect shown = m_TextPdfRenderingEnabled ? cropBox : page.getImagePlacement().standardized();
        const double shownWidth = turned ? shown.size.height : shown.size.width;
        const double shownHeight = turned ? shown.size.width : shown.size.height;
        if (shownWidth <= 0 || shownHeight <= 0)
            throw WsxException(WsxException::BadImageFile, "PDF page without a size");
        const auto [scaleX, scaleY] = m_TextPdfRenderingEnabled
                                          ? std::pair<double, double>(width / shownWidth, height / shownHeight)
                                          : page.getDrawingScale(width, height);
        AffineTransform transform = AffineTransform::makeTranslation(-(shown.origin.x + shown.size.width / 2),
                                                                     -(shown.origin.y + shown.size.height / 2));
        transform = AffineTransform::concat(transform, AffineTransform::makeRotation(-rotation * M_PI / 180.0));
        transform = AffineTransform::concat(transform, AffineTransform::makeScale(scaleX, scaleY));
        transform = AffineTransform::concat(transform, AffineTransform::makeTranslation(width / 2, height / 2));
        // A page that shows nothing but a black-and-white image put pixel on
        // pixel is that image in place, made as 1 bit a pixel without
        // drawing; every other page is drawn over white by the helper. The
        // clip is the crop box.
        if (m_BitonalPagesAsBits && !m_TextPdfRenderingEnabled)
            if (platform::BitmapRef bitonal =
                    document->drawBitonalPage(index + 1, pixelWidth, pixelHeight, transform, cropBox))
                return bitonal;
        return document->drawPage(index + 1, pixelWidth, pixelHeight, transform, cropBox);
    }
    catch (const platform::ImageIOError& error)
    {
        throw wsximaging::toWsxException(error);
    }
}
