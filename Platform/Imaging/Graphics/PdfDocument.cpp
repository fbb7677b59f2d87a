#include "Platform/Imaging/Graphics/PdfDocument.h"

#include "Platform/Imaging/Graphics/PdfStructure.h"

#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"
#include "Platform/Imaging/ImageIO/PixelBudget.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace platform
{
namespace
{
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
            QPDFObjectHandle bits = dictionary.getKey("/BitsPerComponent");
            if (bits.isInteger())
                entry.bitsPerComponent = bits.getIntValue();
            QPDFObjectHandle mask = dictionary.getKey("/ImageMask");
            if (mask.isBool() && mask.getBoolValue())
                entry.bitsPerComponent = 1;
            QPDFObjectHandle filter = dictionary.getKey("/Filter");
            if (filter.isArray() && filter.getArrayNItems() > 0)
                filter = filter.getArrayItem(filter.getArrayNItems() - 1);
            if (filter.isName())
                entry.filter = filter.getName().substr(1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Collects a page's decoded content, up to a limit: the placement of an
// image is not worth reading a huge stream for.
class BoundedContent : public Pipeline
{
public:
    struct TooLong
    {
    };

    BoundedContent() : Pipeline("page content", nullptr) {}
    void write(unsigned char const* data, size_t length) override
    {
        if (length > kMaxPlacementContentBytes - std::min(text.size(), kMaxPlacementContentBytes))
        {
            tooLong = true;
            throw TooLong();
        }
        text.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

    std::string text;
    bool tooLong = false;
};

bool nearZero(double value, double scale)
{
    return std::fabs(value) <= 1e-6 * scale;
}

// What the content of a page does with its image.
struct ImageDrawing
{
    /// The transform in force at the image's one "Do": image space (the
    /// unit square) to page space.
    AffineTransform transform;
    /// True when the content does nothing but place and draw the image:
    /// no operator besides q, Q, cm and that one Do.
    bool onlyTheImage = false;
};

// How the content of `page` draws the image `key`: once, through the
// transform in force at its one "Do", upright (mirrored or not). None when it
// is drawn other than once, turned or skewed, or the content cannot be
// followed (inline images, a stream beyond the limit, damaged syntax).
std::optional<ImageDrawing> imageDrawingOf(QPDFPageObjectHelper& page, const std::string& key)
{
    BoundedContent content;
    try
    {
        page.pipeContents(&content);
    }
    catch (...)
    {
        return std::nullopt;
    }
    if (content.tooLong)
        return std::nullopt;

    auto input = std::make_shared<BufferInputSource>("page content", content.text);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    std::vector<double> numbers;
    std::string name;
    AffineTransform current;
    std::vector<AffineTransform> saved;
    ImageDrawing drawing;
    bool other = false;
    int draws = 0;
    for (;;)
    {
        const QPDFTokenizer::Token token = tokenizer.readToken(input, "page content", true);
        switch (token.getType())
        {
        case QPDFTokenizer::tt_eof:
            if (draws != 1)
                return std::nullopt;
            else
            {
                const AffineTransform& t = drawing.transform;
                const double size = std::fabs(t.a) + std::fabs(t.b) + std::fabs(t.c) + std::fabs(t.d);
                if (!std::isfinite(size) || size <= 0 || !nearZero(t.b, size) || !nearZero(t.c, size) ||
                    nearZero(t.a, size) || nearZero(t.d, size))
                    return std::nullopt;
                drawing.onlyTheImage = !other;
                return drawing;
            }
        case QPDFTokenizer::tt_bad:
            return std::nullopt;
        case QPDFTokenizer::tt_integer:
        case QPDFTokenizer::tt_real:
            numbers.push_back(std::strtod(token.getValue().c_str(), nullptr));
            break;
        case QPDFTokenizer::tt_name:
            name = token.getValue();
            break;
        case QPDFTokenizer::tt_word:
        {
            const std::string& op = token.getValue();
            if (op == "q")
            {
                if (saved.size() >= 256)
                    return std::nullopt;
                saved.push_back(current);
            }
            else if (op == "Q" && !saved.empty())
            {
                current = saved.back();
                saved.pop_back();
            }
            else if (op == "cm" && numbers.size() >= 6)
            {
                const double* m = &numbers[numbers.size() - 6];
                current = AffineTransform::concat({m[0], m[1], m[2], m[3], m[4], m[5]}, current);
                other = other || numbers.size() != 6;
            }
            else if (op == "Do" && name == key)
            {
                ++draws;
                drawing.transform = current;
            }
            else if (op == "BI")
            {
                return std::nullopt;
            }
            else
            {
                other = true;
            }
            numbers.clear();
            name.clear();
            break;
        }
        default:
            // Strings, arrays, dictionaries: operands of other operators.
            other = true;
            break;
        }
    }
}

// The one image entry of a page (a stream with Subtype Image and integer
// Width and Height), or none when there are none or several.
const PdfXObjectEntry* oneImageOf(const std::vector<PdfXObjectEntry>& entries)
{
    const PdfXObjectEntry* image = nullptr;
    for (const PdfXObjectEntry& entry : entries)
        if (entry.isStream && entry.subtype == "Image" && entry.width && entry.height)
        {
            if (image)
                return nullptr;
            image = &entry;
        }
    return image;
}

// How the page's one image is drawn, when the content says so plainly.
std::optional<ImageDrawing> imageDrawing(QPDFPageObjectHelper& page, const std::vector<PdfXObjectEntry>& entries)
{
    const PdfXObjectEntry* image = oneImageOf(entries);
    if (!image)
        return std::nullopt;
    try
    {
        return imageDrawingOf(page, image->key);
    }
    catch (...)
    {
        // Content qpdf cannot read: the page is drawn as its crop box says.
        return std::nullopt;
    }
}

// Where the page's one image lies (see PdfPage), when it is drawn plainly.
std::optional<Rect> imagePlacement(const std::optional<ImageDrawing>& drawing, const Rect& cropBox)
{
    if (!drawing)
        return std::nullopt;
    const Rect placement = drawing->transform.apply(Rect(0, 0, 1, 1)).standardized();
    if (placement.size.width <= 0 || placement.size.height <= 0)
        return std::nullopt;
    // A picture that sticks out of the crop box is shown cut: the crop box
    // is what the page shows.
    constexpr double kSlack = 0.5;
    const Rect box = cropBox.standardized();
    if (placement.origin.x < box.origin.x - kSlack || placement.origin.y < box.origin.y - kSlack ||
        placement.origin.x + placement.size.width > box.origin.x + box.size.width + kSlack ||
        placement.origin.y + placement.size.height > box.origin.y + box.size.height + kSlack)
        return std::nullopt;
    return placement;
}

// The page's one image when the page shows nothing but it and its samples
// are black and white (see PdfBitonalImage); none otherwise.
std::optional<PdfBitonalImage> bitonalImageOf(QPDFPageObjectHelper& page, const std::vector<PdfXObjectEntry>& entries,
                                              const std::optional<ImageDrawing>& drawing)
{
    const PdfXObjectEntry* entry = oneImageOf(entries);
    if (!entry || !drawing || !drawing->onlyTheImage || *entry->width <= 0 || *entry->height <= 0)
        return std::nullopt;
    // Annotations are drawn over the page too.
    QPDFObjectHandle annotations = page.getObjectHandle().getKey("/Annots");
    if (annotations.isArray() ? annotations.getArrayNItems() > 0 : !annotations.isNull())
        return std::nullopt;
    QPDFObjectHandle xobjects = page.getAttribute("/Resources", false).getKey("/XObject");
    QPDFObjectHandle image = xobjects.getKey(entry->key);
    QPDFObjectHandle dictionary = image.getDict();
    // Anything that changes how the samples show: a soft or colour-key
    // mask, optional content, an alternate or a colour space that is not
    // plain grey.
    for (const char* key : {"/SMask", "/Mask", "/OC", "/SMaskInData"})
        if (!dictionary.getKey(key).isNull())
            return std::nullopt;
    QPDFObjectHandle mask = dictionary.getKey("/ImageMask");
    const bool imageMask = mask.isBool() && mask.getBoolValue();
    if (!mask.isNull() && !mask.isBool())
        return std::nullopt;
    QPDFObjectHandle bits = dictionary.getKey("/BitsPerComponent");
    QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
    if (imageMask ? (!space.isNull() || (!bits.isNull() && !(bits.isInteger() && bits.getIntValue() == 1)))
                  : (!space.isNameAndEquals("/DeviceGray") || !bits.isInteger() || bits.getIntValue() != 1))
        return std::nullopt;
    // Sample 0 shows black (grey 0, or painted by a stencil mask in the
    // initial black), unless the Decode array turns the samples round.
    bool inverted = false;
    QPDFObjectHandle decode = dictionary.getKey("/Decode");
    if (!decode.isNull())
    {
        if (!decode.isArray() || decode.getArrayNItems() != 2 || !decode.getArrayItem(0).isNumber() ||
            !decode.getArrayItem(1).isNumber())
            return std::nullopt;
        const double d0 = decode.getArrayItem(0).getNumericValue(), d1 = decode.getArrayItem(1).getNumericValue();
        if (d0 == 1 && d1 == 0)
            inverted = true;
        else if (!(d0 == 0 && d1 == 1))
            return std::nullopt;
    }
    PdfBitonalImage bitonal;
    bitonal.key = entry->key;
    bitonal.width = static_cast<std::size_t>(*entry->width);
    bitonal.height = static_cast<std::size_t>(*entry->height);
    bitonal.blackSample = inverted ? 1 : 0;
    bitonal.placement = drawing->transform;
    return bitonal;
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

std::pair<double, double> PdfPage::getDrawingScale(double width, double height) const
{
    const Rect shown = m_ImagePlacement.standardized();
    const bool turned = m_Rotation == 90 || m_Rotation == 270;
    const double shownWidth = turned ? shown.size.height : shown.size.width;
    const double shownHeight = turned ? shown.size.width : shown.size.height;
    if (shownWidth <= 0 || shownHeight <= 0)
        return {0, 0};
    const double across = width / shownWidth, down = height / shownHeight;
    if (m_HasImagePlacement)
        return {across, down};
    // Stretching the crop box to the image's pixels would distort a page
    // whose image is turned or skewed on it: the whole box fits instead.
    const double scale = std::min(across, down);
    return {scale, scale};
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

std::unique_ptr<PdfDocument> PdfDocument::createWithFile(const std::string& path, const PdfPageLimits& limits)
{
    std::unique_ptr<PdfDocument> document(new PdfDocument());
    document->m_Path = path;
    document->m_Limits = limits;
    if (!endsWithMarker(path))
        throw ImageIOError(ImageIOError::Kind::Corrupt, "PDF file cut short: '" + path + "' has no end marker");
    withQpdfErrors([&] {
        auto structure = std::make_unique<PdfStructure>();
        structure->pdf.setSuppressWarnings(true);
        structure->pdf.processFile(path.c_str());
        structure->pages = QPDFPageDocumentHelper(structure->pdf).getAllPages();
        if (structure->pages.size() > DecodeLimits::maxImages)
            throw ImageIOError(ImageIOError::Kind::TooLarge,
                               "PDF file with more than " + std::to_string(DecodeLimits::maxImages) + " pages");
        document->m_PageCount = structure->pages.size();
        document->m_Pages.resize(document->m_PageCount);
        document->m_Structure = std::move(structure);
    });
    if (document->m_PageCount == 0)
        throw ImageIOError(ImageIOError::Kind::Corrupt, "PDF file without pages");
    return document;
}

PdfDocument::~PdfDocument() = default;

PixelBox pixelsInside(const Rect& device, std::size_t width, std::size_t height)
{
    const auto centres = [](double lo, double hi, std::size_t n) {
        const auto cut = [n](double v) { return v <= 0 ? 0.0 : std::min(v, double(n)); };
        const double first = cut(std::ceil(lo - 0.5));
        return std::make_pair(std::size_t(first), std::size_t(std::max(first, cut(std::ceil(hi - 0.5)))));
    };
    const auto [x0, x1] = centres(device.origin.x, device.origin.x + device.size.width, width);
    const auto [y0, y1] = centres(device.origin.y, device.origin.y + device.size.height, height);
    return {x0, x1, y0, y1};
}

const PdfPage& PdfDocument::getPage(std::size_t pageNumber) const
{
    if (pageNumber == 0 || pageNumber > m_PageCount)
        throw std::out_of_range("PDF page " + std::to_string(pageNumber) + " beyond the document's " +
                                std::to_string(m_PageCount) + " pages");
    std::unique_ptr<PdfPage>& slot = m_Pages[pageNumber - 1];
    if (!slot)
        withQpdfErrors([&] {
            QPDFPageObjectHelper& helper = m_Structure->pages[pageNumber - 1];
            auto page = std::make_unique<PdfPage>();
            page->m_Index = pageNumber - 1;
            page->m_CropBox = rectangleOf(helper.getCropBox(false, false));
            page->m_Rotation = rotationOf(helper);
            page->m_XObjects = xobjectsOf(helper, page->m_HasXObjects);
            const std::optional<ImageDrawing> drawing = imageDrawing(helper, page->m_XObjects);
            const std::optional<Rect> placement = imagePlacement(drawing, page->m_CropBox);
            page->m_HasImagePlacement = placement.has_value();
            page->m_ImagePlacement = placement.value_or(page->m_CropBox);
            page->m_BitonalImage = bitonalImageOf(helper, page->m_XObjects, drawing);
            slot = std::move(page);
        });
    return *slot;
}

std::uint64_t PdfDocument::drawingBytes(std::uint64_t pixels, const std::string& filter)
{
    // Measured with poppler 22 and cairo 1.16: the helper with its
    // libraries and fonts stays below the base; the surface and poppler's
    // image take 4 bytes a pixel each, and a JPEG 2000 decoder 4 bytes a
    // sample twice over.
    constexpr std::uint64_t kBase = std::uint64_t(192) << 20;
    const std::uint64_t perPixel = filter == "JPXDecode" ? 8 + 24 : 8 + 2;
    return kBase + perPixel * pixels;
}

BitmapRef PdfDocument::drawPage(std::size_t pageNumber, std::size_t width, std::size_t height,
                                const AffineTransform& userToBitmap, const Rect& clip) const
{
    const PdfPage& page = getPage(pageNumber);
    DecodeLimits::check(width, height, "PDF page");
    std::string filter;
    for (const PdfXObjectEntry& entry : page.getXObjects())
        if (entry.isStream && entry.subtype == "Image")
            filter = entry.filter;
    const std::uint64_t pixels = std::uint64_t(width) * height;
    const std::uint64_t drawing = std::min(drawingBytes(pixels, filter), m_Limits.addressSpaceBytes);
    if (drawingBytes(pixels, filter) > m_Limits.addressSpaceBytes)
        throw ImageIOError(
            ImageIOError::Kind::TooLarge,
            "PDF page " + std::to_string(pageNumber) + " of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels would need " + std::to_string(drawingBytes(pixels, filter) >> 20) +
                " MB to draw, beyond the limit of " + std::to_string(m_Limits.addressSpaceBytes >> 20) + " MB");
    // The helper's memory while it draws, and the page it hands back (at
    // most RGB), from the budget before anything is drawn.
    PixelBudget::Reservation reservation = PixelBudget::process().reserve(drawing + 3 * pixels, "The PDF page");

    // Displayed page -> user space -> bitmap space (y up) -> rows (y down).
    const AffineTransform flip{1, 0, 0, -1, 0, double(height)};
    const AffineTransform toDevice = AffineTransform::concat(
        AffineTransform::concat(displayedToUser(page.getCropBox(), page.getRotationAngle()), userToBitmap), flip);
    const PixelBox box = pixelsInside(AffineTransform::concat(userToBitmap, flip).apply(clip), width, height);
    const double x0 = double(box.x0), x1 = double(box.x1), y0 = double(box.y0), y1 = double(box.y1);

    PdfPageRequest request;
    request.pageNumber = static_cast<std::uint32_t>(pageNumber);
    request.width = static_cast<std::uint32_t>(width);
    request.height = static_cast<std::uint32_t>(height);
    request.a = toDevice.a, request.b = toDevice.b, request.c = toDevice.c, request.d = toDevice.d;
    request.tx = toDevice.tx, request.ty = toDevice.ty;
    request.clipX = x0, request.clipY = y0, request.clipWidth = x1 - x0, request.clipHeight = y1 - y0;
    request.addressSpaceBytes = drawing;
    if (!m_Drawing)
        m_Drawing = std::make_unique<PdfPageProcess>(m_Path, m_Limits);
    return m_Drawing->draw(
        request, [&reservation](std::size_t bytes) { return makeReservedPixels(bytes, reservation.split(bytes)); });
}
} // namespace platform
