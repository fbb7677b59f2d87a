// The pages of a PDF file as an image source: count and properties. The
// pages themselves are drawn by the library's page renderer, which decides
// whether a page may be read at all.
#include "Platform/Imaging/Graphics/PdfDocument.h"
#include "Platform/Imaging/ImageIO/CodecSupport.h"

#include <algorithm>
#include <cmath>

namespace platform
{
namespace
{
class PdfSource : public ImageSource
{
public:
    explicit PdfSource(const std::string& path) : m_Document(PdfDocument::createWithFile(path)) {}

    std::string getType() const override { return kTypeIdentifierPDF; }
    std::size_t getCount() const override { return m_Document->getNumberOfPages(); }

    ImageProperties copyPropertiesAtIndex(std::size_t index) const override
    {
        if (index >= getCount())
            throw std::out_of_range("PDF page index beyond the document's pages");
        const PdfPage& page = m_Document->getPage(index + 1);
        ImageProperties properties;
        // A page holding one image: the scale its page is drawn at (the
        // image's pixels over the inches of the rectangle it is drawn into,
        // see PdfPage::getDrawingScale), and its depth.
        const PdfXObjectEntry* image = nullptr;
        std::size_t images = 0;
        for (const PdfXObjectEntry& entry : page.getXObjects())
            if (entry.isStream && entry.subtype == "Image" && entry.width && entry.height)
                image = &entry, ++images;
        const Rect box = page.getImagePlacement().standardized();
        if (images != 1 || *image->width <= 0 || *image->height <= 0 || box.size.width <= 0 || box.size.height <= 0)
            return properties;
        const bool turned = page.getRotationAngle() == 90 || page.getRotationAngle() == 270;
        // The page is drawn at the image's pixel size as displayed: its
        // width lies along the displayed width.
        const double imageWidth = double(turned ? *image->height : *image->width);
        const double imageHeight = double(turned ? *image->width : *image->height);
        const auto [across, down] = page.getDrawingScale(imageWidth, imageHeight);
        properties.pixelWidth = static_cast<std::uint32_t>(std::min<long long>(*image->width, UINT32_MAX));
        properties.pixelHeight = static_cast<std::uint32_t>(std::min<long long>(*image->height, UINT32_MAX));
        properties.dpiWidth = across * 72.0;
        properties.dpiHeight = down * 72.0;
        if (image->bitsPerComponent)
            properties.depth = static_cast<int>(std::clamp<long long>(*image->bitsPerComponent, 0, 16));
        return properties;
    }

    std::shared_ptr<const PdfDocument> getPdfDocument() const override { return m_Document; }

    BitmapRef createImageAtIndex(std::size_t) const override
    {
        throw ImageIOError(ImageIOError::Kind::Unsupported, "PDF pages are drawn by the page renderer");
    }

private:
    std::shared_ptr<PdfDocument> m_Document;
};
} // namespace

std::unique_ptr<ImageSource> openPdfSource(const std::string& path)
{
    return std::make_unique<PdfSource>(path);
}
} // namespace platform
