#include "Platform/Imaging/Graphics/PdfDocument.h"

#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace platform
{
namespace
{
// poppler's document and font caches are not meant for use from several
// threads at once; both web endpoints may read PDF pages at the same time.
std::mutex& popplerLock()
{
    static std::mutex lock;
    return lock;
}

Rect rectangleOf(QPDFObjectHandle box)
{
    if (!box.isRectangle())
        return Rect();
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const double x0 = std::min(r.llx, r.urx), x1 = std::max(r.llx, r.urx);
    const double y0 = std::min(r.lly, r.ury), y1 = std::max(r.lly, r.ury);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

int rotationOf(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger())
        return 0;
    long long degrees = rotate.getIntValue() % 360;
    if (degrees < 0)
        degrees += 360;
    return degrees % 90 == 0 ? static_cast<int>(degrees) : 0;
}

std::vector<PdfXObjectEntry> xobjectsOf(QPDFPageObjectHelper& page, bool& hasDictionary)
{
    std::vector<PdfXObjectEntry> entries;
    hasDictionary = false;
    // Resources inherited from the page tree belong to the page as well.
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    if (!resources.isDictionary())
        return entries;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary())
        return entries;
    hasDictionary = true;
    for (const std::string& key : xobjects.getKeys())
    {
        QPDFObjectHandle object = xobjects.getKey(key);
        PdfXObjectEntry entry;
        entry.key = key;
        entry.isStream = object.isStream();
        if (entry.isStream)
        {
            QPDFObjectHandle dictionary = object.getDict();
            QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
            if (subtype.isName())
                entry.subtype = subtype.getName().substr(1);
            QPDFObjectHandle width = dictionary.getKey("/Width");
            QPDFObjectHandle height = dictionary.getKey("/Height");
            if (width.isInteger())
                entry.width = width.getIntValue();
            if (height.isInteger())
                entry.height = height.getIntValue();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Maps the displayed page of poppler (points, origin top-left, y down, the
// page's rotation applied) to the page's own user space (y up).
AffineTransform displayedToUser(const Rect& crop, int rotation)
{
    const double x0 = crop.origin.x, y0 = crop.origin.y;
    const double x1 = x0 + crop.size.width, y1 = y0 + crop.size.height;
    switch (rotation)
    {
    case 90:
        return {0, 1, 1, 0, x0, y0};
    case 180:
        return {-1, 0, 0, 1, x1, y0};
    case 270:
        return {0, -1, -1, 0, x1, y1};
    default:
        return {1, 0, 0, -1, x0, y1};
    }
}
} // namespace

AffineTransform PdfPage::getDrawingTransform(const Rect& rect) const
{
    const Rect box = m_CropBox.standardized();
    const bool turned = m_Rotation == 90 || m_Rotation == 270;
    const double width = turned ? box.size.height : box.size.width;
    const double height = turned ? box.size.width : box.size.height;
    if (width <= 0 || height <= 0)
        return AffineTransform::identity();
    const Rect target = rect.standardized();
    const double scale = std::min({target.size.width / width, target.size.height / height, 1.0});
    // Centre of the box to the origin, the page's clockwise turn, the scale,
    // then to the centre of the target.
    AffineTransform t = AffineTransform::makeTranslation(-(box.origin.x + box.size.width / 2),
                                                         -(box.origin.y + box.size.height / 2));
    t = AffineTransform::concat(t, AffineTransform::makeRotation(-m_Rotation * M_PI / 180.0));
    t = AffineTransform::concat(t, AffineTransform::makeScale(scale, scale));
    t = AffineTransform::concat(t, AffineTransform::makeTranslation(target.origin.x + target.size.width / 2,
                                                                    target.origin.y + target.size.height / 2));
    return t;
}

namespace
{
// True when the file ends with its end-of-file marker: qpdf rebuilds the
// cross-reference table of a file that was cut short, and pages would go
// missing without a word.
bool endsWithMarker(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot open '" + path + "'");
    char tail[1024];
    const long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
    if (size < 0)
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot read '" + path + "'");
    const long length = std::min<long>(size, sizeof tail);
    std::fseek(file.get(), size - length, SEEK_SET);
    const std::size_t read = std::fread(tail, 1, static_cast<std::size_t>(length), file.get());
    return std::string(tail, read).find("%%EOF") != std::string::npos;
}
} // namespace

std::unique_ptr<PdfDocument> PdfDocument::createWithFile(const std::string& path)
{
    std::unique_ptr<PdfDocument> document(new PdfDocument());
    document->m_Path = path;
    if (!endsWithMarker(path))
        throw ImageIOError(ImageIOError::Kind::Corrupt, "PDF file cut short: '" + path + "' has no end marker");
    try
    {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (pages.size() > DecodeLimits::maxImages)
            throw ImageIOError(ImageIOError::Kind::TooLarge,
                               "PDF file with more than " + std::to_string(DecodeLimits::maxImages) + " pages");
        for (std::size_t i = 0; i < pages.size(); ++i)
        {
            PdfPage page;
            page.m_Index = i;
            page.m_CropBox = rectangleOf(pages[i].getCropBox(false, false));
            page.m_Rotation = rotationOf(pages[i]);
            page.m_XObjects = xobjectsOf(pages[i], page.m_HasXObjects);
            document->m_Pages.push_back(std::move(page));
        }
    }
    catch (const ImageIOError&)
    {
        throw;
    }
    catch (const QPDFExc& e)
    {
        const bool cannotOpen = e.getErrorCode() == qpdf_e_system;
        throw ImageIOError(cannotOpen ? ImageIOError::Kind::CannotOpen : ImageIOError::Kind::Corrupt,
                           std::string("PDF file damaged: ") + e.what());
    }
    catch (const std::system_error& e)
    {
        throw ImageIOError(ImageIOError::Kind::CannotOpen, std::string("Cannot read PDF file: ") + e.what());
    }
    catch (const std::exception& e)
    {
        throw ImageIOError(ImageIOError::Kind::Corrupt, std::string("PDF file damaged: ") + e.what());
    }
    if (document->m_Pages.empty())
        throw ImageIOError(ImageIOError::Kind::Corrupt, "PDF file without pages");
    return document;
}

PdfDocument::~PdfDocument() = default;

const PdfPage& PdfDocument::getPage(std::size_t pageNumber) const
{
    if (pageNumber == 0 || pageNumber > m_Pages.size())
        throw std::out_of_range("PDF page " + std::to_string(pageNumber) + " beyond the document's " +
                                std::to_string(m_Pages.size()) + " pages");
    return m_Pages[pageNumber - 1];
}

void PdfDocument::drawPage(BitmapContext& context, std::size_t pageNumber) const
{
    const PdfPage& page = getPage(pageNumber);
    if (context.getFormat() != PixelFormat::BGRA32Premultiplied)
        throw std::invalid_argument("PDF pages are drawn into premultiplied BGRA contexts");

    std::lock_guard<std::mutex> guard(popplerLock());
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(m_Path.c_str(), nullptr, &error);
    if (!uri)
    {
        const std::string reason = error ? error->message : "bad path";
        g_clear_error(&error);
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot read PDF file: " + reason);
    }
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!document)
    {
        const std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw ImageIOError(ImageIOError::Kind::Corrupt, "PDF file damaged: " + reason);
    }
    PopplerPage* popplerPage = poppler_document_get_page(document, static_cast<int>(pageNumber - 1));
    if (!popplerPage)
    {
        g_object_unref(document);
        throw ImageIOError(ImageIOError::Kind::Corrupt, "PDF page " + std::to_string(pageNumber) + " damaged");
    }

    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        context.getData(), CAIRO_FORMAT_ARGB32, static_cast<int>(context.getWidth()),
        static_cast<int>(context.getHeight()), static_cast<int>(context.getBytesPerRow()));
    cairo_t* cr = cairo_create(surface);
    std::size_t x0, y0, x1, y1;
    context.getClip(x0, y0, x1, y1);
    cairo_rectangle(cr, double(x0), double(y0), double(x1 - x0), double(y1 - y0));
    cairo_clip(cr);

    // Displayed page -> user space -> context user space -> device rows.
    const AffineTransform toDevice = AffineTransform::concat(
        AffineTransform::concat(displayedToUser(page.getCropBox(), page.getRotationAngle()), context.getCTM()),
        AffineTransform{1, 0, 0, -1, 0, double(context.getHeight())});
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, toDevice.a, toDevice.b, toDevice.c, toDevice.d, toDevice.tx, toDevice.ty);
    cairo_set_matrix(cr, &matrix);
    poppler_page_render(popplerPage, cr);
    const cairo_status_t status = cairo_status(cr);

    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    g_object_unref(popplerPage);
    g_object_unref(document);
    if (status != CAIRO_STATUS_SUCCESS)
        throw ImageIOError(ImageIOError::Kind::Corrupt,
                           std::string("Cannot draw PDF page: ") + cairo_status_to_string(status));
}
} // namespace platform
