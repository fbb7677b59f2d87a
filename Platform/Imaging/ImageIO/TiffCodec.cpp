// TIFF files through libtiff: every page a directory. Reads 1- to 16-bit
// grey (kept grey), palettes and 8-bit RGB(A) row by row, everything else
// (tiles, planes, 16-bit colour, YCbCr, CMYK) through libtiff's RGBA
// reader. Writes 1-bit pages (min-is-white, Group 4, LZW or none), 8-bit
// grey and RGB(A) (LZW with the horizontal predictor, or none) and
// palettes. Also encodes the 1-bit pages of PDF files in Group 4. Reader,
// writer and encoder share libtiff's set-up and error handling.
#include "Platform/Imaging/Graphics/PackedBits.h"
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "Platform/Imaging/ImageIO/Group4Check.h"
#include "Platform/Imaging/ImageIO/LzwEncoder.h"
#include "Platform/Imaging/ImageIO/StoredForm.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

namespace platform
{
namespace
{
// Largest single allocation libtiff may make for one file (strip buffers and
// the like): more than any strip of an image within the decoding limits.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t(1) << 30;
// Bytes of one strip of uncompressed data we write.
constexpr std::size_t kPlainStripBytes = std::size_t(256) << 10;

struct TiffMessages
{
    std::string lastError;
    // Set when libtiff warned that a tag's value lay beyond the end of the
    // file: it drops the tag and goes on, but the file was cut short.
    bool tagCutShort = false;
    // Every warning counts: a strip that decodes with one (a row of the
    // wrong length, data that ends early) is not kept as it is coded.
    unsigned warnings = 0;
};

int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<TiffMessages*>(user);
    messages->lastError = (module && *module) ? std::string(module) + ": " + text : std::string(text);
    return 1; // handled: nothing goes to standard error
}

int onTiffWarning(TIFF*, void* user, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<TiffMessages*>(user);
    if (std::strstr(text, "IO error during reading"))
        messages->tagCutShort = true;
    ++messages->warnings;
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF* tif) const
    {
        if (tif)
            TIFFClose(tif);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TIFFOpenOptions* makeOptions(TiffMessages& messages)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &messages);
    return options;
}

TiffPtr openTiff(const std::string& path, const char* mode, TiffMessages& messages)
{
    TIFFOpenOptions* options = makeOptions(messages);
    TiffPtr tif(TIFFOpenExt(path.c_str(), mode, options));
    TIFFOpenOptionsFree(options);
    return tif;
}

[[noreturn]] void fail(ImageIOError::Kind kind, const std::string& what, const TiffMessages& messages)
{
    throw ImageIOError(kind, messages.lastError.empty() ? what : what + ": " + messages.lastError);
}

std::uint8_t paletteValue(std::uint16_t value, bool eightBit)
{
    return static_cast<std::uint8_t>(eightBit ? value : value >> 8);
}

class TiffSource : public ImageSource
{
public:
    explicit TiffSource(const std::string& path) : m_Path(path)
    {
        // "m": no memory mapping, so a file cut short while open cannot fault.
        m_Tiff = openTiff(path, "rm", m_Messages);
        if (!m_Tiff || m_Messages.tagCutShort)
            fail(ImageIOError::Kind::Corrupt, "'" + path + "' is not a readable TIFF file", m_Messages);
        m_Messages.lastError.clear();
        const tdir_t count = TIFFNumberOfDirectories(m_Tiff.get());
        // A link to a directory that cannot be read: the file was cut short
        // or damaged, and pages would go missing without a word.
        if (!m_Messages.lastError.empty())
            fail(ImageIOError::Kind::Corrupt, "'" + path + "' has a damaged page list", m_Messages);
        if (count == 0)
            fail(ImageIOError::Kind::Corrupt, "'" + path + "' holds no TIFF image", m_Messages);
        if (count > DecodeLimits::maxImages)
            throw ImageIOError(ImageIOError::Kind::TooLarge,
                               "'" + path + "' holds more than " + std::to_string(DecodeLimits::maxImages) + " images");
        m_Count = count;
    }

    std::string getType() const override { return kTypeIdentifierTIFF; }
    std::size_t getCount() const override { return m_Count; }

    ImageProperties copyPropertiesAtIndex(std::size_t index) const override
    {
        select(index);
        TIFF* tif = m_Tiff.get();
        ImageProperties properties;
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, compression = COMPRESSION_NONE, unit = RESUNIT_INCH;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        properties.pixelWidth = width;
        properties.pixelHeight = height;
        properties.depth = bits;
        TiffProperties tiff;
        tiff.compression = compression;
        tiff.resolutionUnit = unit;
        float x = 0, y = 0;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x))
            tiff.xResolution = x;
        if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y))
            tiff.yResolution = y;
        const double toInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        if (tiff.xResolution && tiff.yResolution && unit != RESUNIT_NONE)
        {
            properties.dpiWidth = *tiff.xResolution * toInch;
            properties.dpiHeight = *tiff.yResolution * toInch;
        }
        properties.tiff = tiff;
        return properties;
    }

    BitmapRef createImageAtIndex(std::size_t index) const override
    {
        select(index);
        TIFF* tif = m_Tiff.get();
        std::uint32_t width = 0, height = 0;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
            fail(ImageIOError::Kind::Corrupt, "TIFF image without a size", m_Messages);
        DecodeLimits::check(width, height, "TIFF image");

        std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
        const bool rowWise = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && hasPhotometric;

        if (rowWise)
        {
            bool stripsRead = false;
            if (BitmapRef kept = readKeepingStrips(width, height, bits, samples, photometric, stripsRead))
                return kept;
            // Strips that did not decode cleanly are read row by row, from
            // the directory's start again.
            if (stripsRead)
                select(index, true);
        }
        if (rowWise && samples == 1 && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK))
        {
            if (bits == 1)
                return readBilevel(width, height, photometric == PHOTOMETRIC_MINISWHITE);
            if (bits == 2 || bits == 4 || bits == 8 || bits == 16)
                return readGray(width, height, bits, photometric == PHOTOMETRIC_MINISWHITE);
        }
        if (rowWise && samples == 1 && photometric == PHOTOMETRIC_PALETTE &&
            (bits == 1 || bits == 2 || bits == 4 || bits == 8))
            return readPalette(width, height, bits);
        if (rowWise && bits == 8 && photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4))
            return readRGB(width, height, samples);
        return readThroughRGBA(width, height);
    }

    // A Group 4 page whose strips check as sound (checkGroup4, no pixel
    // decoded) keeps them, to be copied by a writer or decoded when its
    // pixels are needed. Any other page, and strips the check refuses, are
    // left to createImageAtIndex.
    std::shared_ptr<const StoredForm> createStoredFormAtIndex(std::size_t index) const override
    {
        select(index);
        TIFF* tif = m_Tiff.get();
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
            !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || TIFFIsTiled(tif))
            return nullptr;
        // Refused as createImageAtIndex refuses it.
        DecodeLimits::check(width, height, "TIFF image");
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        std::optional<KeptLayout> layout;
        if (planar == PLANARCONFIG_CONTIG)
            layout = keptLayout(width, height, bits, samples, photometric);
        if (!layout || layout->form.coding != StoredForm::Coding::Group4)
            return nullptr;
        auto coded = makeReservedPixels(static_cast<std::size_t>(layout->codedBytes),
                                        PixelBudget::process().reserve(layout->codedBytes, "The TIFF image"));
        StoredForm& form = layout->form;
        bool sound = readRawStrips(*layout, coded->data());
        for (std::size_t strip = 0; sound && strip < form.strips.size(); ++strip)
            sound = checkGroup4(coded->data() + form.strips[strip].first, form.strips[strip].second, width,
                                std::min<std::size_t>(form.rowsPerStrip, height - strip * form.rowsPerStrip));
        if (!sound)
        {
            // The page is read again from the directory's start.
            select(index, true);
            return nullptr;
        }
        form.bytes = std::move(coded);
        return std::make_shared<const StoredForm>(std::move(form));
    }

private:
    void select(std::size_t index, bool again = false) const
    {
        if (index >= m_Count)
            throw std::out_of_range("TIFF image index beyond the file's images");
        // Reading a directory again costs as much as a small page: only change.
        if (TIFFCurrentDirectory(m_Tiff.get()) == static_cast<tdir_t>(index) && !again)
            return;
        m_Messages.tagCutShort = false;
        // Pages are read in order: the next directory follows the link of the
        // current one. Setting a directory by number walks the chain from the
        // first page again, which made splitting cost the square of the pages.
        const bool next = TIFFCurrentDirectory(m_Tiff.get()) + std::size_t(1) == index;
        const bool read = next ? TIFFReadDirectory(m_Tiff.get()) != 0
                               : TIFFSetDirectory(m_Tiff.get(), static_cast<tdir_t>(index)) != 0;
        if (!read || m_Messages.tagCutShort)
            fail(ImageIOError::Kind::Corrupt, "Cannot read TIFF image " + std::to_string(index), m_Messages);
    }

    // How the page of the current directory keeps its coded strips, when a
    // writer may copy them as they are (Group 4 strips of a min-is-white
    // page; LZW strips of 8-bit grey or RGB): the form without its bytes,
    // and the layout of its pixels.
    struct KeptLayout
    {
        StoredForm form;
        PixelFormat format = PixelFormat::Gray1;
        std::size_t rowBytes = 0;
        std::uint64_t codedBytes = 0;
        std::uint64_t decodedBytes = 0;
    };
    std::optional<KeptLayout> keptLayout(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                                         std::uint16_t samples, std::uint16_t photometric) const
    {
        TIFF* tif = m_Tiff.get();
        std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB, predictor = PREDICTOR_NONE;
        std::uint16_t extraCount = 0;
        std::uint16_t* extras = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
        if (fillOrder != FILLORDER_MSB2LSB || extraCount != 0)
            return std::nullopt;
        KeptLayout layout;
        if (compression == COMPRESSION_CCITTFAX4 && bits == 1 && samples == 1 && photometric == PHOTOMETRIC_MINISWHITE)
        {
            layout.form.coding = StoredForm::Coding::Group4;
            layout.format = PixelFormat::Gray1;
            layout.rowBytes = (std::size_t(width) + 7) / 8;
        }
        else if (compression == COMPRESSION_LZW && bits == 8 &&
                 ((samples == 1 && photometric == PHOTOMETRIC_MINISBLACK) ||
                  (samples == 3 && photometric == PHOTOMETRIC_RGB)))
        {
            TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
            if (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL)
                return std::nullopt;
            layout.form.coding = StoredForm::Coding::Lzw;
            layout.form.predictor = predictor;
            layout.format = samples == 1 ? PixelFormat::Gray8 : PixelFormat::RGB24;
            layout.rowBytes = std::size_t(width) * samples;
        }
        else
            return std::nullopt;
        std::uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, height));
        const std::uint32_t strips = TIFFNumberOfStrips(tif);
        if (TIFFScanlineSize(tif) != static_cast<tmsize_t>(layout.rowBytes) ||
            strips != (std::uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip)
            return std::nullopt;
        // Coded strips far longer than their pixels are damaged (or hostile):
        // not worth holding.
        layout.decodedBytes = pixelBytes(layout.rowBytes, height);
        for (std::uint32_t strip = 0; strip < strips; ++strip)
        {
            const std::uint64_t length = TIFFGetStrileByteCount(tif, strip);
            if (length == 0)
                return std::nullopt;
            layout.codedBytes += length;
        }
        if (layout.codedBytes > 2 * layout.decodedBytes + 65536)
            return std::nullopt;
        layout.form.width = width;
        layout.form.height = height;
        layout.form.rowsPerStrip = rowsPerStrip;
        return layout;
    }

    // Reads the coded strips of `layout` one after the other into `coded`
    // and records them in its form. False when a strip cannot be read
    // without a word from libtiff.
    bool readRawStrips(KeptLayout& layout, std::uint8_t* coded) const
    {
        TIFF* tif = m_Tiff.get();
        m_Messages.lastError.clear();
        m_Messages.warnings = 0;
        std::size_t offset = 0;
        const std::size_t strips = (layout.form.height + layout.form.rowsPerStrip - 1) / layout.form.rowsPerStrip;
        for (std::uint32_t strip = 0; strip < strips; ++strip)
        {
            const auto length = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, strip));
            if (TIFFReadRawStrip(tif, strip, coded + offset, length) != length || m_Messages.warnings != 0 ||
                !m_Messages.lastError.empty())
                return false;
            layout.form.strips.emplace_back(offset, static_cast<std::size_t>(length));
            offset += static_cast<std::size_t>(length);
        }
        return true;
    }

    // A page whose strips a writer may copy as they are: its coded strips
    // are read once, decoded from memory and kept with the bitmap
    // (StoredForm). Null for pages of another kind, and for strips that do
    // not decode without a word from libtiff; those pages are read row by
    // row, which reports their faults.
    BitmapRef readKeepingStrips(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                                std::uint16_t photometric, bool& stripsRead) const
    {
        std::optional<KeptLayout> layout = keptLayout(width, height, bits, samples, photometric);
        if (!layout)
            return nullptr;
        PixelBudget::Reservation reservation =
            PixelBudget::process().reserve(layout->decodedBytes + layout->codedBytes, "The TIFF image");
        auto coded =
            makeReservedPixels(static_cast<std::size_t>(layout->codedBytes), reservation.split(layout->codedBytes));
        auto pixels = allocatePixels(layout->rowBytes, height, reservation);
        stripsRead = true;
        if (!readRawStrips(*layout, coded->data()))
            return nullptr;
        StoredForm& form = layout->form;
        for (std::size_t strip = 0; strip < form.strips.size(); ++strip)
        {
            const std::size_t firstRow = strip * form.rowsPerStrip;
            const std::size_t rows = std::min<std::size_t>(form.rowsPerStrip, height - firstRow);
            if (!TIFFReadFromUserBuffer(
                    m_Tiff.get(), static_cast<std::uint32_t>(strip), coded->data() + form.strips[strip].first,
                    static_cast<tmsize_t>(form.strips[strip].second), pixels->data() + firstRow * layout->rowBytes,
                    static_cast<tmsize_t>(rows * layout->rowBytes)) ||
                m_Messages.warnings != 0 || !m_Messages.lastError.empty())
                return nullptr;
        }
        if (form.coding == StoredForm::Coding::Group4)
        {
            // Our 1-bit grey has 1 for white; the bits past the last pixel stay 0.
            complementPackedRows(pixels->data(), width, height, layout->rowBytes);
        }
        form.bytes = std::move(coded);
        return Bitmap::withStoredForm(
            Bitmap::create(width, height, layout->format, layout->rowBytes, std::move(pixels)),
            std::make_shared<const StoredForm>(std::move(form)));
    }

    // Reads every row into `rowBytes`-byte rows of `pixels`, through a scan
    // line buffer as long as libtiff says a line is.
    template <typename Convert>
    void readRows(std::uint32_t height, std::size_t rowBytes, Convert convert) const
    {
        TIFF* tif = m_Tiff.get();
        const tmsize_t lineSize = TIFFScanlineSize(tif);
        if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < rowBytes)
            fail(ImageIOError::Kind::Corrupt, "TIFF rows shorter than their pixels", m_Messages);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
        for (std::uint32_t y = 0; y < height; ++y)
        {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                fail(ImageIOError::Kind::Corrupt, "TIFF image data damaged or cut short", m_Messages);
            convert(y, line.data());
        }
    }

    BitmapRef readBilevel(std::uint32_t width, std::uint32_t height, bool minIsWhite) const
    {
        const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
        auto pixels = allocatePixels(rowBytes, height);
        std::uint8_t* const data = pixels->data();
        TIFF* tif = m_Tiff.get();
        if (TIFFScanlineSize(tif) != static_cast<tmsize_t>(rowBytes))
            fail(ImageIOError::Kind::Corrupt, "TIFF rows of an unexpected length", m_Messages);
        for (std::uint32_t y = 0; y < height; ++y)
        {
            // Straight into the bitmap: our 1-bit grey has 1 for white.
            std::uint8_t* out = data + std::size_t(y) * rowBytes;
            if (TIFFReadScanline(tif, out, y, 0) < 0)
                fail(ImageIOError::Kind::Corrupt, "TIFF image data damaged or cut short", m_Messages);
            if (minIsWhite)
                complementPackedRow(out, out, width);
            else
                clearPackedPadding(out, width, 1, rowBytes);
        }
        return Bitmap::create(width, height, PixelFormat::Gray1, rowBytes, std::move(pixels));
    }

    BitmapRef readGray(std::uint32_t width, std::uint32_t height, std::uint16_t bits, bool minIsWhite) const
    {
        auto pixels = allocatePixels(width, height);
        const unsigned maxValue = (1u << bits) - 1;
        readRows(height, (std::size_t(width) * bits + 7) / 8, [&](std::uint32_t y, const std::uint8_t* line) {
            std::uint8_t* out = pixels->data() + std::size_t(y) * width;
            for (std::uint32_t x = 0; x < width; ++x)
            {
                // A 2- or 4-bit row is shorter than its pixels: index by bit.
                unsigned v;
                if (bits == 8)
                    v = line[x];
                else if (bits == 16)
                {
                    // libtiff hands out 16-bit samples in the machine's order.
                    std::uint16_t sample;
                    std::memcpy(&sample, line + 2 * std::size_t(x), 2);
                    v = (sample + 128u) / 257u;
                }
                else
                {
                    const std::size_t bit = std::size_t(x) * bits;
                    v = (line[bit >> 3] >> (8 - bits - bit % 8)) & maxValue;
                    v = v * 255 / maxValue;
                }
                out[x] = static_cast<std::uint8_t>(minIsWhite ? 255 - v : v);
            }
        });
        return Bitmap::create(width, height, PixelFormat::Gray8, width, std::move(pixels));
    }

    BitmapRef readPalette(std::uint32_t width, std::uint32_t height, std::uint16_t bits) const
    {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(m_Tiff.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
            fail(ImageIOError::Kind::Corrupt, "TIFF palette image without a colour map", m_Messages);
        const std::size_t entries = std::size_t(1) << bits;
        // Some writers store 8-bit values in the 16-bit colour map.
        bool eightBit = true;
        for (std::size_t i = 0; i < entries; ++i)
            eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        std::vector<PaletteEntry> palette(entries);
        for (std::size_t i = 0; i < entries; ++i)
            palette[i] = {paletteValue(red[i], eightBit), paletteValue(green[i], eightBit),
                          paletteValue(blue[i], eightBit)};
        ColorSpaceRef space = ColorSpace::createIndexed(std::move(palette));

        if (bits == 1)
        {
            const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
            auto pixels = allocatePixels(rowBytes, height);
            readRows(height, rowBytes, [&](std::uint32_t y, const std::uint8_t* line) {
                std::memcpy(pixels->data() + y * rowBytes, line, rowBytes);
            });
            return Bitmap::create(width, height, PixelFormat::Indexed1, rowBytes, std::move(pixels), space);
        }
        auto pixels = allocatePixels(width, height);
        const unsigned mask = (1u << bits) - 1;
        readRows(height, (std::size_t(width) * bits + 7) / 8, [&](std::uint32_t y, const std::uint8_t* line) {
            std::uint8_t* out = pixels->data() + std::size_t(y) * width;
            for (std::uint32_t x = 0; x < width; ++x)
            {
                const std::size_t bit = std::size_t(x) * bits;
                out[x] =
                    static_cast<std::uint8_t>(bits == 8 ? line[x] : (line[bit >> 3] >> (8 - bits - bit % 8)) & mask);
            }
        });
        return Bitmap::create(width, height, PixelFormat::Indexed8, width, std::move(pixels), space);
    }

    BitmapRef readRGB(std::uint32_t width, std::uint32_t height, std::uint16_t samples) const
    {
        std::uint16_t extraCount = 0;
        std::uint16_t* extras = nullptr;
        TIFFGetField(m_Tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
        const bool alpha = samples == 4 && extraCount == 1 &&
                           (extras[0] == EXTRASAMPLE_UNASSALPHA || extras[0] == EXTRASAMPLE_ASSOCALPHA);
        const bool associated = alpha && extras[0] == EXTRASAMPLE_ASSOCALPHA;
        const std::size_t outBytes = alpha ? 4 : 3;
        auto pixels = allocatePixels(outBytes * width, height);
        readRows(height, std::size_t(width) * samples, [&](std::uint32_t y, const std::uint8_t* line) {
            std::uint8_t* out = pixels->data() + std::size_t(y) * width * outBytes;
            if (samples == 3)
            {
                std::memcpy(out, line, 3 * std::size_t(width));
                return;
            }
            for (std::uint32_t x = 0; x < width; ++x, line += 4, out += outBytes)
            {
                if (!alpha)
                {
                    out[0] = line[0], out[1] = line[1], out[2] = line[2];
                    continue;
                }
                const unsigned a = line[3];
                for (int c = 0; c < 3; ++c)
                    out[c] =
                        associated
                            ? (a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (line[c] * 255u + a / 2) / a)))
                            : line[c];
                out[3] = line[3];
            }
        });
        return Bitmap::create(width, height, alpha ? PixelFormat::RGBA32 : PixelFormat::RGB24, outBytes * width,
                              std::move(pixels));
    }

    BitmapRef readThroughRGBA(std::uint32_t width, std::uint32_t height) const
    {
        TIFF* tif = m_Tiff.get();
        char reason[1024] = {};
        if (!TIFFRGBAImageOK(tif, reason))
            throw ImageIOError(ImageIOError::Kind::Unsupported, std::string("TIFF image not readable: ") + reason);
        // libtiff's RGBA raster and the decoded pixels, reserved together.
        PixelBudget::Reservation reservation = PixelBudget::process().reserve(
            pixelBytes(std::size_t(width) * 4, height) + pixelBytes(std::size_t(width) * 4, height), "The TIFF image");
        std::vector<std::uint32_t> raster(std::size_t(width) * height);
        if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
            fail(ImageIOError::Kind::Corrupt, "TIFF image data damaged or cut short", m_Messages);
        bool opaque = true;
        for (std::uint32_t v : raster)
            opaque = opaque && TIFFGetA(v) == 255;
        const std::size_t outBytes = opaque ? 3 : 4;
        auto pixels = allocatePixels(outBytes * width, height, reservation);
        std::uint8_t* out = pixels->data();
        for (std::uint32_t v : raster)
        {
            // libtiff hands out colour premultiplied by alpha; RGBA32 is straight.
            const unsigned a = TIFFGetA(v);
            const auto straight = [a](unsigned c) {
                return a == 255 ? static_cast<std::uint8_t>(c)
                                : (a == 0 ? std::uint8_t(0)
                                          : static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a)));
            };
            out[0] = straight(TIFFGetR(v));
            out[1] = straight(TIFFGetG(v));
            out[2] = straight(TIFFGetB(v));
            if (!opaque)
                out[3] = static_cast<std::uint8_t>(a);
            out += outBytes;
        }
        return Bitmap::create(width, height, opaque ? PixelFormat::RGB24 : PixelFormat::RGBA32, outBytes * width,
                              std::move(pixels));
    }

    std::string m_Path;
    mutable TiffMessages m_Messages;
    TiffPtr m_Tiff;
    std::size_t m_Count = 0;
};

class TiffDestination : public ImageDestination
{
public:
    TiffDestination(const std::string& path, std::size_t count) : m_Path(path), m_Count(count)
    {
        m_Tiff = openTiff(path, "w", m_Messages);
        if (!m_Tiff)
            fail(ImageIOError::Kind::WriteFailed, "Cannot create '" + path + "'", m_Messages);
    }

    bool supportsMultipleImages() const override { return true; }

    void addImage(const Bitmap& image, const ImageProperties& properties) override
    {
        if (!m_Tiff)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "The TIFF file is already complete");
        TIFF* tif = m_Tiff.get();
        const auto width = static_cast<std::uint32_t>(image.getWidth());
        const auto height = static_cast<std::uint32_t>(image.getHeight());
        const PixelFormat format = image.getFormat();
        const int asked = properties.tiff && properties.tiff->compression ? *properties.tiff->compression : 1;
        const bool bilevel = properties.depth ? *properties.depth == 1 : format == PixelFormat::Gray1;
        const bool palette = !bilevel && (format == PixelFormat::Indexed1 || format == PixelFormat::Indexed8);

        // Group 4 only for 1-bit pages; the codec's own tags (the predictor)
        // can be set once the compression is.
        const std::uint16_t compression =
            asked == 5 ? COMPRESSION_LZW : ((asked == 4 && bilevel) ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
        setPageTags(width, height, properties, compression);
        // Palette rows are copied as they are; all others go through the
        // row converter.
        std::optional<RowWriterSource> rows;
        // Samples a pixel for the horizontal predictor of LZW; 0 for none.
        std::size_t predictorSamples = 0;
        if (bilevel)
        {
            setBilevelTags();
            rows.emplace(image, WriteLayout::Gray1);
        }
        else if (palette)
        {
            const std::uint16_t bits = format == PixelFormat::Indexed1 ? 1 : 8;
            const auto& entries = image.getColorSpace()->getPalette();
            const std::size_t size = std::size_t(1) << bits;
            std::vector<std::uint16_t> red(size, 0), green(size, 0), blue(size, 0);
            for (std::size_t i = 0; i < entries.size() && i < size; ++i)
            {
                red[i] = static_cast<std::uint16_t>(entries[i].red * 257);
                green[i] = static_cast<std::uint16_t>(entries[i].green * 257);
                blue[i] = static_cast<std::uint16_t>(entries[i].blue * 257);
            }
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        else
        {
            const bool rgb = format != PixelFormat::Gray1 && format != PixelFormat::Gray8;
            const bool alpha = image.hasAlpha();
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, rgb ? (alpha ? 4 : 3) : 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            if (alpha)
            {
                const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
            }
            if (compression == COMPRESSION_LZW)
            {
                TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
                predictorSamples = rgb ? (alpha ? 4 : 3) : 1;
            }
            rows.emplace(image, rgb ? (alpha ? WriteLayout::RGBA32 : WriteLayout::RGB24) : WriteLayout::Gray8);
        }
        // Pixels whose file held them in this very coding go in as they were
        // coded: the same pixels, without encoding them again.
        const StoredForm* form = image.getStoredForm().get();
        if (form && form->width == width && form->height == height &&
            ((compression == COMPRESSION_CCITTFAX4 && form->coding == StoredForm::Coding::Group4) ||
             (compression == COMPRESSION_LZW && form->coding == StoredForm::Coding::Lzw && rows && !image.hasAlpha() &&
              !bilevel)))
        {
            copyStrips(*form, compression == COMPRESSION_LZW);
            return;
        }

        const std::size_t lineBytes = rows ? rows->rowBytes() : minimalBytesPerRow(format, width);
        // Group 4 pages go in one strip, as fax readers expect; LZW data in
        // strips of about 8 KB; uncompressed data in strips of about 256 KB,
        // each written at once (a 100 MB page in 400 writes, not 12,000
        // scanlines, seeks and writes).
        const std::uint32_t rowsPerStrip =
            compression == COMPRESSION_CCITTFAX4
                ? height
                : (compression == COMPRESSION_NONE
                       ? static_cast<std::uint32_t>(std::clamp<std::size_t>(kPlainStripBytes / lineBytes, 1, height))
                       : TIFFDefaultStripSize(tif, 0));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

        const auto rowAt = [&](std::uint32_t y, std::uint8_t* line) {
            if (!rows)
                std::memcpy(line, image.getRow(y), lineBytes);
            else
                rows->row(y, line);
            // Min-is-white: a set bit is black.
            if (bilevel)
                complementBytes(line, line, lineBytes);
        };
        if (compression == COMPRESSION_LZW)
        {
            writeLzwStrips(height, rowsPerStrip, lineBytes, predictorSamples, rowAt);
            finishPage();
            return;
        }
        if (compression == COMPRESSION_NONE)
        {
            std::vector<std::uint8_t> strip(std::size_t(rowsPerStrip) * lineBytes);
            std::uint32_t index = 0;
            for (std::uint32_t first = 0; first < height; first += rowsPerStrip, ++index)
            {
                const std::uint32_t count = std::min(rowsPerStrip, height - first);
                for (std::uint32_t y = 0; y < count; ++y)
                    rowAt(first + y, strip.data() + std::size_t(y) * lineBytes);
                if (TIFFWriteRawStrip(tif, index, strip.data(), static_cast<tmsize_t>(std::size_t(count) * lineBytes)) <
                    0)
                    fail(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'", m_Messages);
            }
            finishPage();
            return;
        }
        std::vector<std::uint8_t> line(lineBytes);
        for (std::uint32_t y = 0; y < height; ++y)
        {
            rowAt(y, line.data());
            if (TIFFWriteScanline(tif, line.data(), y, 0) < 0)
                fail(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'", m_Messages);
        }
        finishPage();
    }

    bool addStoredImage(const StoredForm& form, const ImageProperties& properties) override
    {
        if (!m_Tiff)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "The TIFF file is already complete");
        // As addImage writes a page that carries this form: Group 4 asked
        // for a 1-bit page, its strips copied.
        const int asked = properties.tiff && properties.tiff->compression ? *properties.tiff->compression : 1;
        if (form.coding != StoredForm::Coding::Group4 || asked != 4 || properties.depth.value_or(1) != 1 ||
            !form.isConsistent())
            return false;
        setPageTags(static_cast<std::uint32_t>(form.width), static_cast<std::uint32_t>(form.height), properties,
                    COMPRESSION_CCITTFAX4);
        setBilevelTags();
        copyStrips(form, false);
        return true;
    }

    void finalize() override
    {
        if (!m_Tiff)
            return;
        const bool flushed = TIFFFlush(m_Tiff.get()) != 0;
        m_Tiff.reset();
        if (!flushed || !m_Messages.lastError.empty())
            fail(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'", m_Messages);
    }

private:
    // LZW strips of `rowsPerStrip` rows made by our own coder (see
    // LzwEncoder.h), through the horizontal predictor when
    // `predictorSamples` is not 0; `rowAt` gives each row as stored.
    template <typename RowAt>
    void writeLzwStrips(std::uint32_t height, std::uint32_t rowsPerStrip, std::size_t lineBytes,
                        std::size_t predictorSamples, RowAt rowAt)
    {
        if (!m_Lzw)
            m_Lzw = std::make_unique<LzwEncoder>();
        // Two strips at a time, coded side by side.
        const std::size_t stripBytes = std::size_t(rowsPerStrip) * lineBytes;
        std::vector<std::uint8_t> strips(2 * stripBytes), line(lineBytes), coded[2];
        const auto fill = [&](std::uint32_t first, std::uint8_t* strip) {
            const std::uint32_t count = std::min(rowsPerStrip, height - first);
            for (std::uint32_t y = 0; y < count; ++y)
            {
                std::uint8_t* out = strip + std::size_t(y) * lineBytes;
                if (predictorSamples == 0)
                {
                    rowAt(first + y, out);
                    continue;
                }
                rowAt(first + y, line.data());
                horizontalDifferences(line.data(), lineBytes / predictorSamples, predictorSamples, out);
            }
            return std::size_t(count) * lineBytes;
        };
        const auto put = [&](std::uint32_t index, const std::vector<std::uint8_t>& bytes) {
            if (TIFFWriteRawStrip(m_Tiff.get(), index, const_cast<std::uint8_t*>(bytes.data()),
                                  static_cast<tmsize_t>(bytes.size())) < 0)
                fail(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'", m_Messages);
        };
        std::uint32_t index = 0;
        for (std::uint32_t first = 0; first < height; first += 2 * rowsPerStrip, index += 2)
        {
            coded[0].clear();
            coded[1].clear();
            const std::size_t length = fill(first, strips.data());
            if (first + rowsPerStrip >= height)
            {
                m_Lzw->encodeStrip(strips.data(), length, coded[0]);
                put(index, coded[0]);
                break;
            }
            const std::size_t secondLength = fill(first + rowsPerStrip, strips.data() + stripBytes);
            m_Lzw->encodeStrips(strips.data(), length, coded[0], strips.data() + stripBytes, secondLength, coded[1]);
            put(index, coded[0]);
            put(index + 1, coded[1]);
        }
    }

    // The tags of every page: size, layout, its number in a file of several,
    // resolution, compression.
    void setPageTags(std::uint32_t width, std::uint32_t height, const ImageProperties& properties,
                     std::uint16_t compression)
    {
        TIFF* tif = m_Tiff.get();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        if (m_Count > 1)
        {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(std::min<std::size_t>(m_Written, 65535)),
                         static_cast<std::uint16_t>(std::min<std::size_t>(m_Count, 65535)));
        }
        const double xdpi = properties.dpiWidth.value_or(0);
        const double ydpi = properties.dpiHeight.value_or(0);
        if (xdpi > 0 && ydpi > 0)
        {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(xdpi));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(ydpi));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    }

    // A 1-bit page, min-is-white.
    void setBilevelTags()
    {
        TIFF* tif = m_Tiff.get();
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    }

    // Writes the strips of `form` as the page's data, its tags set but the
    // layout of its strips (and the predictor of LZW strips).
    void copyStrips(const StoredForm& form, bool lzw)
    {
        TIFF* tif = m_Tiff.get();
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(form.rowsPerStrip));
        if (lzw)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(form.predictor));
        for (std::size_t strip = 0; strip < form.strips.size(); ++strip)
            if (TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(strip),
                                  const_cast<std::uint8_t*>(form.stripData(strip)),
                                  static_cast<tmsize_t>(form.stripLength(strip))) < 0)
                fail(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'", m_Messages);
        finishPage();
    }

    void finishPage()
    {
        if (!TIFFWriteDirectory(m_Tiff.get()))
            fail(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'", m_Messages);
        ++m_Written;
    }

    std::string m_Path;
    std::size_t m_Count;
    std::size_t m_Written = 0;
    TiffMessages m_Messages;
    TiffPtr m_Tiff;
    std::unique_ptr<LzwEncoder> m_Lzw;
};

// A TIFF file in memory, for encoding Group 4 data with libtiff.
struct MemoryFile
{
    std::vector<std::uint8_t> bytes;
    toff_t position = 0;

    static tmsize_t read(thandle_t handle, void* buffer, tmsize_t size)
    {
        auto* file = static_cast<MemoryFile*>(handle);
        const toff_t available = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
        const auto n = static_cast<tmsize_t>(std::min<toff_t>(available, static_cast<toff_t>(size)));
        std::memcpy(buffer, file->bytes.data() + file->position, static_cast<std::size_t>(n));
        file->position += static_cast<toff_t>(n);
        return n;
    }
    static tmsize_t write(thandle_t handle, void* buffer, tmsize_t size)
    {
        auto* file = static_cast<MemoryFile*>(handle);
        const toff_t end = file->position + static_cast<toff_t>(size);
        if (end > file->bytes.size())
            file->bytes.resize(static_cast<std::size_t>(end));
        std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
        file->position = end;
        return size;
    }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        auto* file = static_cast<MemoryFile*>(handle);
        if (whence == SEEK_CUR)
            offset += file->position;
        else if (whence == SEEK_END)
            offset += file->bytes.size();
        file->position = offset;
        return offset;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

// The tags of a min-is-white Group 4 page in one strip.
void setGroup4Page(TIFF* tif, std::size_t width, std::size_t height)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
}

TiffPtr openMemoryTiff(MemoryFile& file, const char* mode, TiffMessages& messages)
{
    TIFFOpenOptions* options = makeOptions(messages);
    TiffPtr tif(TIFFClientOpenExt("memory", mode, &file, MemoryFile::read, MemoryFile::write, MemoryFile::seek,
                                  MemoryFile::close, MemoryFile::size, MemoryFile::map, MemoryFile::unmap, options));
    TIFFOpenOptionsFree(options);
    if (!tif)
        fail(ImageIOError::Kind::WriteFailed, "Cannot encode Group 4 data", messages);
    return tif;
}
} // namespace

std::unique_ptr<ImageSource> openTiffSource(const std::string& path)
{
    return std::make_unique<TiffSource>(path);
}

std::unique_ptr<ImageDestination> createTiffDestination(const std::string& path, std::size_t count)
{
    return std::make_unique<TiffDestination>(path, count);
}

std::vector<std::uint8_t> encodeGroup4(const std::uint8_t* rows, std::size_t bytesPerRow, std::size_t width,
                                       std::size_t height)
{
    TiffMessages messages;
    MemoryFile file;
    {
        TiffPtr tif = openMemoryTiff(file, "w", messages);
        setGroup4Page(tif.get(), width, height);
        for (std::size_t y = 0; y < height; ++y)
            if (TIFFWriteScanline(tif.get(), const_cast<std::uint8_t*>(rows + y * bytesPerRow),
                                  static_cast<std::uint32_t>(y), 0) < 0)
                fail(ImageIOError::Kind::WriteFailed, "Cannot encode Group 4 data", messages);
        if (!TIFFWriteDirectory(tif.get()))
            fail(ImageIOError::Kind::WriteFailed, "Cannot encode Group 4 data", messages);
    }
    file.position = 0;
    TiffPtr tif = openMemoryTiff(file, "rm", messages);
    const tmsize_t size = TIFFRawStripSize(tif.get(), 0);
    if (size <= 0)
        fail(ImageIOError::Kind::WriteFailed, "Cannot encode Group 4 data", messages);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (TIFFReadRawStrip(tif.get(), 0, data.data(), size) != size)
        fail(ImageIOError::Kind::WriteFailed, "Cannot encode Group 4 data", messages);
    return data;
}

BitmapRef decodeStoredForm(const std::shared_ptr<const StoredForm>& form)
{
    if (!form || form->coding != StoredForm::Coding::Group4 || !form->isConsistent())
        throw std::invalid_argument("Only a Group 4 form is decoded on its own");
    const std::size_t rowBytes = (form->width + 7) / 8;
    auto pixels = allocatePixels(rowBytes, form->height);
    for (std::size_t strip = 0; strip < form->strips.size(); ++strip)
    {
        const std::size_t firstRow = strip * form->rowsPerStrip;
        const std::size_t rows = std::min(form->rowsPerStrip, form->height - firstRow);
        if (!decodeGroup4(form->stripData(strip), form->stripLength(strip), form->width, rows,
                          pixels->data() + firstRow * rowBytes))
            throw ImageIOError(ImageIOError::Kind::Corrupt, "Group 4 data damaged");
    }
    // Our 1-bit grey has 1 for white; the bits past the last pixel stay 0.
    complementPackedRows(pixels->data(), form->width, form->height, rowBytes);
    return Bitmap::withStoredForm(
        Bitmap::create(form->width, form->height, PixelFormat::Gray1, rowBytes, std::move(pixels)), form);
}

bool decodeGroup4(const std::uint8_t* data, std::size_t length, std::size_t width, std::size_t height,
                  std::uint8_t* rows)
{
    if (length == 0 || width == 0 || height == 0 || width > 0xFFFFFFFFu || height > 0xFFFFFFFFu)
        return false;
    TiffMessages messages;
    MemoryFile file;
    try
    {
        // The data as the one strip of a min-is-white page, read back.
        {
            TiffPtr tif = openMemoryTiff(file, "w", messages);
            setGroup4Page(tif.get(), width, height);
            if (TIFFWriteRawStrip(tif.get(), 0, const_cast<std::uint8_t*>(data), static_cast<tmsize_t>(length)) < 0 ||
                !TIFFWriteDirectory(tif.get()))
                return false;
        }
        file.position = 0;
        messages = TiffMessages();
        TiffPtr tif = openMemoryTiff(file, "rm", messages);
        const tmsize_t size = static_cast<tmsize_t>((width + 7) / 8 * height);
        return TIFFReadEncodedStrip(tif.get(), 0, rows, size) == size && messages.warnings == 0 &&
               messages.lastError.empty();
    }
    catch (const ImageIOError&)
    {
        return false;
    }
}
} // namespace platform
