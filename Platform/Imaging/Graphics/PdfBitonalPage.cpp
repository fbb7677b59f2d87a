// PdfDocument::drawBitonalPage: a page that shows nothing but a black and
// white image, put pixel on pixel, is made from the image's samples as a
// 1-bit bitmap instead of being drawn into a 32-bit surface; the samples of
// a Group 4 image keep their coded bytes, so that the page is not encoded
// again when it is stored as Group 4.
//
// Contents:
//   PixelMap, pixelMapOf     image pixel -> bitmap pixel, when the map is a
//                            quarter turn or mirror with an offset
//   Group4Parameters         the CCITT filter's parameters libtiff takes
//   readSamplesHere          Group 4 through libtiff, qpdf's own filters
//   putInPlace               the samples into the bitmap, clipped
//   drawBitonalPage
#include "Platform/Imaging/Graphics/PdfDocument.h"
#include "Platform/Imaging/Graphics/PackedBits.h"

#include "Platform/Imaging/Graphics/PdfStructure.h"
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/PixelBudget.h"
#include "Platform/Imaging/ImageIO/StoredForm.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace platform
{
namespace
{
// Bitmap pixel of image pixel (i, j) (column, row from the top):
// (x0 + xi i + xj j, y0 + yi i + yj j), a quarter turn or mirror.
struct PixelMap
{
    long long x0 = 0, y0 = 0;
    int xi = 1, xj = 0, yi = 0, yj = 1;

    bool isIdentity() const { return x0 == 0 && y0 == 0 && xi == 1 && xj == 0 && yi == 0 && yj == 1; }
};

// `centres` maps an image pixel's indices to the centre of the bitmap pixel
// it lands on. A map that is not a whole-pixel quarter turn or mirror (a
// scale, a turn by another angle, half a pixel off) gives none: such pages
// are drawn.
std::optional<PixelMap> pixelMapOf(const AffineTransform& centres)
{
    constexpr double kSlack = 1e-4;
    const auto unit = [](double v, int& out) {
        const double r = std::round(v);
        if (std::fabs(v - r) > kSlack || std::fabs(r) > 1)
            return false;
        out = static_cast<int>(r);
        return true;
    };
    PixelMap map;
    if (!unit(centres.a, map.xi) || !unit(centres.c, map.xj) || !unit(centres.b, map.yi) || !unit(centres.d, map.yj))
        return std::nullopt;
    // One of the two axes each, and each axis once.
    if (std::abs(map.xi) + std::abs(map.xj) != 1 || std::abs(map.yi) + std::abs(map.yj) != 1 ||
        std::abs(map.xi) == std::abs(map.yi))
        return std::nullopt;
    const double x0 = centres.tx - 0.5, y0 = centres.ty - 0.5;
    if (!std::isfinite(x0) || !std::isfinite(y0) || std::fabs(x0 - std::round(x0)) > kSlack ||
        std::fabs(y0 - std::round(y0)) > kSlack || std::fabs(x0) > 1e9 || std::fabs(y0) > 1e9)
        return std::nullopt;
    map.x0 = std::llround(x0);
    map.y0 = std::llround(y0);
    return map;
}

// True when the stream's filters and their parameters pair up as poppler
// pairs them, so that qpdf and libtiff read the same filters with the same
// parameters as poppler's drawing: one filter named alone with no
// parameters or a dictionary, or an array of filters with no parameters or
// an array as long. (poppler gives a named filter an array of parameters as
// none, and an array of filters a dictionary as none; qpdf may not.)
bool filtersPairAsDrawn(QPDFObjectHandle dictionary)
{
    for (const char* abbreviation : {"/F", "/DP", "/FFilter", "/FDecodeParms"})
        if (!dictionary.getKey(abbreviation).isNull())
            return false;
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
    if (filter.isNull())
        return parameters.isNull();
    if (filter.isName())
        return parameters.isNull() || parameters.isDictionary();
    if (!filter.isArray())
        return false;
    if (parameters.isNull())
        return true;
    if (!parameters.isArray() || parameters.getArrayNItems() != filter.getArrayNItems())
        return false;
    for (int i = 0; i < parameters.getArrayNItems(); ++i)
        if (!parameters.getArrayItem(i).isNull() && !parameters.getArrayItem(i).isDictionary())
            return false;
    return true;
}

// True when an edge of the clip `device` (the crop box in bitmap pixels)
// crosses the image between two pixel edges. poppler clips the page to its
// crop box with smooth edges, so such a page has grey pixels along the cut
// and is not black and white: it is drawn.
bool cutsBetweenPixels(const Rect& device, const PixelMap& map, std::size_t imageWidth, std::size_t imageHeight)
{
    // The image's pixels in the bitmap: [x0, x1) x [y0, y1).
    const long long w = static_cast<long long>(imageWidth) - 1, h = static_cast<long long>(imageHeight) - 1;
    const long long xs[2] = {map.x0, map.x0 + map.xi * w + map.xj * h};
    const long long ys[2] = {map.y0, map.y0 + map.yi * w + map.yj * h};
    const double x0 = double(std::min(xs[0], xs[1])), x1 = double(std::max(xs[0], xs[1]) + 1);
    const double y0 = double(std::min(ys[0], ys[1])), y1 = double(std::max(ys[0], ys[1]) + 1);
    const auto between = [](double edge, double lo, double hi) {
        return edge > lo && edge < hi && std::fabs(edge - std::round(edge)) > 1e-6;
    };
    return between(device.origin.x, x0, x1) || between(device.origin.x + device.size.width, x0, x1) ||
           between(device.origin.y, y0, y1) || between(device.origin.y + device.size.height, y0, y1);
}

// The CCITT filter's parameters, when they are a Group 4 image libtiff reads
// as TIFF Group 4 (no byte-aligned rows, no end-of-line codes, as many
// columns as the image).
struct Group4Parameters
{
    bool blackIs1 = false;
};

std::optional<Group4Parameters> group4ParametersOf(QPDFObjectHandle dictionary, std::size_t width, std::size_t height)
{
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    if (filter.isArray())
    {
        if (filter.getArrayNItems() != 1)
            return std::nullopt;
        filter = filter.getArrayItem(0);
    }
    if (!filter.isNameAndEquals("/CCITTFaxDecode") && !filter.isNameAndEquals("/CCF"))
        return std::nullopt;
    QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
    if (parameters.isArray())
        parameters = parameters.getArrayNItems() == 1 ? parameters.getArrayItem(0) : QPDFObjectHandle::newNull();
    if (!parameters.isDictionary())
        return std::nullopt; // K defaults to 0: Group 3
    // An entry of the kind `Is`, or the default when it is missing; none
    // for an entry of another kind.
    const auto entry = [&](const char* key, auto fallback, bool (QPDFObjectHandle::*is)(),
                           decltype(fallback) (QPDFObjectHandle::*value)()) -> std::optional<decltype(fallback)> {
        QPDFObjectHandle found = parameters.getKey(key);
        if (found.isNull())
            return fallback;
        if (!(found.*is)())
            return std::nullopt;
        return (found.*value)();
    };
    const auto integer = [&](const char* key, long long fallback) {
        return entry(key, fallback, &QPDFObjectHandle::isInteger, &QPDFObjectHandle::getIntValue);
    };
    const auto flag = [&](const char* key) {
        return entry(key, false, &QPDFObjectHandle::isBool, &QPDFObjectHandle::getBoolValue);
    };
    const std::optional<long long> k = integer("/K", 0), columns = integer("/Columns", 1728),
                                   rows = integer("/Rows", 0);
    const std::optional<bool> aligned = flag("/EncodedByteAlign"), endOfLine = flag("/EndOfLine"),
                              blackIs1 = flag("/BlackIs1");
    if (!k || *k >= 0 || !columns || *columns != static_cast<long long>(width) || !rows ||
        (*rows != 0 && *rows < static_cast<long long>(height)) || !aligned || *aligned || !endOfLine || *endOfLine ||
        !blackIs1)
        return std::nullopt;
    return Group4Parameters{*blackIs1};
}

// Keeps the first `wanted` bytes of a stream's data and stops it there.
class FirstBytes : public Pipeline
{
public:
    struct Enough
    {
    };

    FirstBytes(std::uint8_t* out, std::size_t wanted) : Pipeline("image samples", nullptr), m_Out(out), m_Wanted(wanted)
    {
    }
    void write(unsigned char const* data, size_t length) override
    {
        const std::size_t taken = std::min(length, m_Wanted - m_Got);
        std::memcpy(m_Out + m_Got, data, taken);
        m_Got += taken;
        if (m_Got == m_Wanted)
            throw Enough();
    }
    void finish() override {}
    std::size_t got() const { return m_Got; }

private:
    std::uint8_t* m_Out;
    std::size_t m_Wanted;
    std::size_t m_Got = 0;
};

struct Samples
{
    std::shared_ptr<PixelBuffer> rows; // (width + 7) / 8 bytes a row
    std::shared_ptr<const StoredForm> group4;
};

// The samples read in this process: a Group 4 image through libtiff, an
// image under qpdf's own filters through qpdf. None for other images and for
// data that does not decode cleanly.
std::optional<Samples> readSamplesHere(QPDF& pdf, QPDFObjectHandle image, const PdfBitonalImage& bitonal,
                                       PixelBudget::Reservation& reservation)
{
    const std::size_t rowBytes = (bitonal.width + 7) / 8;
    const std::size_t size = rowBytes * bitonal.height;
    QPDFObjectHandle dictionary = image.getDict();
    if (!filtersPairAsDrawn(dictionary))
        return std::nullopt;
    if (const std::optional<Group4Parameters> group4 = group4ParametersOf(dictionary, bitonal.width, bitonal.height))
    {
        // Coded data far longer than the page is damaged or hostile: not read here.
        QPDFObjectHandle length = dictionary.getKey("/Length");
        if (!length.isInteger() || length.getIntValue() <= 0 ||
            static_cast<unsigned long long>(length.getIntValue()) > 4 * size + 65536)
            return std::nullopt;
        std::shared_ptr<Buffer> coded = image.getRawStreamData();
        if (!coded || coded->getSize() == 0 || coded->getSize() > 4 * size + 65536)
            return std::nullopt;
        Samples samples;
        samples.rows = makeReservedPixels(size, reservation.split(size));
        if (!decodeGroup4(coded->getBuffer(), coded->getSize(), bitonal.width, bitonal.height, samples.rows->data()))
            return std::nullopt;
        // libtiff gives 1 for a coded black run; the filter 0 for it, unless BlackIs1.
        if (!group4->blackIs1)
            for (std::uint8_t& byte : *samples.rows)
                byte = static_cast<std::uint8_t>(~byte);
        // The coded bytes describe the page as it is stored (black runs
        // black) when a coded black run shows black.
        if ((bitonal.blackSample == 1) == group4->blackIs1)
        {
            auto form = std::make_shared<StoredForm>();
            form->coding = StoredForm::Coding::Group4;
            form->width = bitonal.width;
            form->height = bitonal.height;
            form->rowsPerStrip = bitonal.height;
            form->bytes = makeReservedPixels(coded->getSize(), reservation.split(coded->getSize()));
            std::memcpy(const_cast<std::uint8_t*>(form->bytes->data()), coded->getBuffer(), coded->getSize());
            form->strips.emplace_back(0, coded->getSize());
            samples.group4 = std::move(form);
        }
        return samples;
    }

    // Filters qpdf does not decode (JBIG2, other CCITT forms, parameters it
    // does not know): poppler reads them. Asked without a pipeline, qpdf
    // only says whether it would decode every filter.
    bool decodable = false;
    image.pipeStreamData(nullptr, &decodable, 0, qpdf_dl_specialized, true, false);
    if (!decodable)
        return std::nullopt;
    Samples samples;
    samples.rows = makeReservedPixels(size, reservation.split(size));
    FirstBytes first(samples.rows->data(), size);
    const std::size_t warnings = pdf.numWarnings();
    bool attempted = false;
    bool decoded = false;
    try
    {
        decoded = image.pipeStreamData(&first, &attempted, 0, qpdf_dl_specialized, true, false) && attempted;
    }
    catch (const FirstBytes::Enough&)
    {
        // Every sample is there; what follows them is never read.
        decoded = true;
    }
    catch (...)
    {
        return std::nullopt;
    }
    // Damaged or short data: poppler reads it (what it makes of short data
    // is the drawing's).
    if (!decoded || first.got() != size || pdf.numWarnings() != warnings)
        return std::nullopt;
    return samples;
}

// The samples into a white `width` x `height` 1-bit bitmap through `map`,
// inside `box` only; sample `blackSample` shows black.
BitmapRef putInPlace(const std::uint8_t* samples, std::size_t imageWidth, std::size_t imageHeight, int blackSample,
                     const PixelMap& map, std::size_t width, std::size_t height, const PixelBox& box,
                     std::shared_ptr<PixelBuffer> pixels)
{
    const std::size_t inRow = (imageWidth + 7) / 8, outRow = (width + 7) / 8;
    const bool whole = box.x0 == 0 && box.y0 == 0 && box.x1 == width && box.y1 == height;
    std::uint8_t* out = pixels->data();
    if (map.isIdentity() && whole && imageWidth == width && imageHeight == height)
    {
        // The page is the image: rows as they are (1 white) or turned round.
        for (std::size_t y = 0; y < height; ++y)
        {
            const std::uint8_t* in = samples + y * inRow;
            std::uint8_t* row = out + y * outRow;
            if (blackSample == 0)
            {
                std::memcpy(row, in, outRow);
                clearPackedPadding(row, width, 1, outRow);
            }
            else
            {
                complementPackedRow(in, row, width);
            }
        }
        return Bitmap::create(width, height, PixelFormat::Gray1, outRow, std::move(pixels));
    }
    std::memset(out, 0xFF, height * outRow);
    clearPackedPadding(out, width, height, outRow);
    // Only the black samples move; bytes of eight white ones are passed by.
    const std::uint8_t whiteByte = blackSample == 0 ? 0xFF : 0x00;
    for (std::size_t j = 0; j < imageHeight; ++j)
    {
        const std::uint8_t* in = samples + j * inRow;
        for (std::size_t byte = 0; byte < inRow; ++byte)
        {
            if (in[byte] == whiteByte)
                continue;
            for (std::size_t i = byte * 8; i < std::min(imageWidth, byte * 8 + 8); ++i)
            {
                const int sample = (in[byte] >> (7 - i % 8)) & 1;
                if (sample != blackSample)
                    continue;
                const long long x = map.x0 + map.xi * static_cast<long long>(i) + map.xj * static_cast<long long>(j);
                const long long y = map.y0 + map.yi * static_cast<long long>(i) + map.yj * static_cast<long long>(j);
                if (x < static_cast<long long>(box.x0) || x >= static_cast<long long>(box.x1) ||
                    y < static_cast<long long>(box.y0) || y >= static_cast<long long>(box.y1))
                    continue;
                out[std::size_t(y) * outRow + std::size_t(x) / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
            }
        }
    }
    return Bitmap::create(width, height, PixelFormat::Gray1, outRow, std::move(pixels));
}
} // namespace

BitmapRef PdfDocument::drawBitonalPage(std::size_t pageNumber, std::size_t width, std::size_t height,
                                       const AffineTransform& userToBitmap, const Rect& clip) const
{
    const PdfPage& page = getPage(pageNumber);
    const std::optional<PdfBitonalImage>& bitonal = page.getBitonalImage();
    if (!bitonal || bitonal->key.size() >= kPdfImageKeyBytes)
        return nullptr;
    DecodeLimits::check(width, height, "PDF page");
    DecodeLimits::check(bitonal->width, bitonal->height, "PDF image");

    // Image pixel (i, j) -> its centre in the unit square (first row at the
    // top) -> page -> bitmap (y up) -> rows (y down).
    const double w = double(bitonal->width), h = double(bitonal->height);
    const AffineTransform pixelCentres{1 / w, 0, 0, -1 / h, 0.5 / w, 1 - 0.5 / h};
    const AffineTransform flip{1, 0, 0, -1, 0, double(height)};
    const std::optional<PixelMap> map = pixelMapOf(AffineTransform::concat(
        AffineTransform::concat(AffineTransform::concat(pixelCentres, bitonal->placement), userToBitmap), flip));
    if (!map)
        return nullptr;
    const Rect device = AffineTransform::concat(userToBitmap, flip).apply(clip);
    if (cutsBetweenPixels(device, *map, bitonal->width, bitonal->height))
        return nullptr;
    const PixelBox box = pixelsInside(device, width, height);

    const std::uint64_t sampleBytes = std::uint64_t((bitonal->width + 7) / 8) * bitonal->height;
    const std::uint64_t pageBytes = std::uint64_t((width + 7) / 8) * height;
    // The samples, their coded bytes (at most as long again, four times over)
    // and the page.
    PixelBudget::Reservation reservation =
        PixelBudget::process().reserve(sampleBytes * 5 + 65536 + pageBytes, "The PDF page");
    std::optional<Samples> samples = withQpdfErrors([&]() -> std::optional<Samples> {
        QPDFObjectHandle image = m_Structure->pages[pageNumber - 1]
                                     .getAttribute("/Resources", false)
                                     .getKey("/XObject")
                                     .getKey(bitonal->key);
        if (!image.isStream())
            return std::nullopt;
        return readSamplesHere(m_Structure->pdf, image, *bitonal, reservation);
    });
    if (!samples)
    {
        // poppler reads it in the helper, within its limits.
        const std::uint64_t helper = samplesBytes(std::uint64_t(bitonal->width) * bitonal->height);
        if (helper > m_Limits.addressSpaceBytes)
            return nullptr;
        PixelBudget::Reservation helperMemory = PixelBudget::process().reserve(helper, "The PDF page");
        PdfPageRequest request;
        request.work = PdfPageWork::ImageSamples;
        request.pageNumber = static_cast<std::uint32_t>(pageNumber);
        request.width = static_cast<std::uint32_t>(bitonal->width);
        request.height = static_cast<std::uint32_t>(bitonal->height);
        std::memcpy(request.imageKey, bitonal->key.data() + 1, bitonal->key.size() - 1);
        request.addressSpaceBytes = helper;
        if (!m_Drawing)
            m_Drawing = std::make_unique<PdfPageProcess>(m_Path, m_Limits);
        std::shared_ptr<PixelBuffer> rows;
        try
        {
            rows = m_Drawing->readImageSamples(request, [&reservation](std::size_t bytes) {
                return makeReservedPixels(bytes, reservation.split(bytes));
            });
        }
        catch (const ImageIOError& error)
        {
            // A helper that ended on the samples: the page is left to the
            // drawing (a new helper), which answers for it as before. One
            // that ran out of time or memory would do the same again.
            if (error.getKind() != ImageIOError::Kind::Corrupt)
                throw;
        }
        if (!rows)
            return nullptr;
        samples = Samples{std::move(rows), nullptr};
    }

    BitmapRef bitmap = putInPlace(samples->rows->data(), bitonal->width, bitonal->height, bitonal->blackSample, *map,
                                  width, height, box, makeReservedPixels(pageBytes, reservation.split(pageBytes)));
    const bool asCoded = map->isIdentity() && width == bitonal->width && height == bitonal->height && box.x0 == 0 &&
                         box.y0 == 0 && box.x1 == width && box.y1 == height;
    if (samples->group4 && asCoded)
        return Bitmap::withStoredForm(bitmap, std::move(samples->group4));
    return bitmap;
}

std::uint64_t PdfDocument::samplesBytes(std::uint64_t pixels)
{
    // The helper with its libraries stays below the base of a drawing; a
    // JBIG2 page and its regions take a bit a pixel each, the samples one.
    constexpr std::uint64_t kBase = std::uint64_t(192) << 20;
    return kBase + pixels / 2;
}
} // namespace platform
