// PNG files through libpng. 1-bit grey stays 1-bit; 2- and 4-bit grey
// become 8-bit; palettes stay palettes (RGBA when they carry transparency);
// 16 bits are cut to 8; grey with alpha becomes RGBA. Resolution in pHYs.
// Written with a fast zlib set-up (see kWriteLevel): scans are large and
// noisy, and zlib's default level costs several times as long for a few per
// cent of size.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <optional>
#include <cstring>

namespace platform
{
namespace
{
// Measured on A4 scans (bench/): zlib level 1 with the "up" filter; run-length
// matching for grey rows, ordinary matching for colour rows, whose runs the
// interleaved channels break up.
constexpr int kWriteLevel = 1;
constexpr int kWriteFilter = PNG_FILTER_UP;
constexpr int kGrayStrategy = Z_RLE;
constexpr int kColorStrategy = Z_DEFAULT_STRATEGY;
// Largest ancillary chunk read into memory (text, ICC profiles and such).
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;
constexpr double kMetresPerInch = 0.0254;

struct PngMessages
{
    char text[256] = {};
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message)
{
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    std::snprintf(messages->text, sizeof messages->text, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

struct PngInfo
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    bool hasTransparency = false;
    png_uint_32 xPerMetre = 0;
    png_uint_32 yPerMetre = 0;
    int unit = -1;
};

// What the decoded image looks like.
enum class Decoded
{
    Gray1,
    Gray8,
    Indexed1,
    Indexed8,
    RGB24,
    RGBA32
};

Decoded decodedLayout(const PngInfo& info)
{
    switch (info.colorType)
    {
    case PNG_COLOR_TYPE_GRAY:
        if (info.hasTransparency)
            return Decoded::RGBA32;
        return info.bitDepth == 1 ? Decoded::Gray1 : Decoded::Gray8;
    case PNG_COLOR_TYPE_PALETTE:
        if (info.hasTransparency)
            return Decoded::RGBA32;
        return info.bitDepth == 1 ? Decoded::Indexed1 : Decoded::Indexed8;
    case PNG_COLOR_TYPE_RGB:
        return info.hasTransparency ? Decoded::RGBA32 : Decoded::RGB24;
    default:
        return Decoded::RGBA32;
    }
}

std::size_t decodedRowBytes(Decoded layout, std::size_t width)
{
    switch (layout)
    {
    case Decoded::Gray1:
    case Decoded::Indexed1:
        return (width + 7) / 8;
    case Decoded::Gray8:
    case Decoded::Indexed8:
        return width;
    case Decoded::RGB24:
        return 3 * width;
    case Decoded::RGBA32:
        return 4 * width;
    }
    return width;
}

// Reads the header, and with `pixels` the image. Returns false with the
// message set on an error. No C++ object with a destructor lives here
// between setjmp and a jump.
bool decode(std::FILE* file, PngInfo& out, std::uint8_t* pixels, std::size_t pixelBytes, std::vector<png_bytep>* rows,
            std::vector<PaletteEntry>* palette, PngMessages& messages)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, static_cast<png_uint_32>(DecodeLimits::maxSide),
                        static_cast<png_uint_32>(DecodeLimits::maxSide));
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    out.hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_get_pHYs(png, info, &out.xPerMetre, &out.yPerMetre, &out.unit);

    if (pixels)
    {
        const Decoded layout = decodedLayout(out);
        if (out.bitDepth == 16)
            png_set_strip_16(png);
        if (out.colorType == PNG_COLOR_TYPE_GRAY && out.bitDepth < 8 && layout != Decoded::Gray1)
            png_set_expand_gray_1_2_4_to_8(png);
        if (layout == Decoded::RGBA32)
        {
            png_set_expand(png); // palette and tRNS to RGB(A)
            if (out.colorType == PNG_COLOR_TYPE_GRAY || out.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
                png_set_gray_to_rgb(png);
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        }
        if (layout == Decoded::Indexed8 && out.bitDepth < 8)
            png_set_packing(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);

        const std::size_t rowBytes = decodedRowBytes(layout, out.width);
        // The file may have changed since its header was read.
        if (png_get_rowbytes(png, info) != rowBytes || rowBytes * out.height > pixelBytes || rows->size() < out.height)
            png_error(png, "PNG image changed while read");
        if (layout == Decoded::Indexed1 || layout == Decoded::Indexed8)
        {
            png_colorp entries = nullptr;
            int count = 0;
            if (!png_get_PLTE(png, info, &entries, &count) || count <= 0 || count > 256 ||
                (layout == Decoded::Indexed1 && count > 2))
                png_error(png, "PNG palette missing or too long");
            palette->resize(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                (*palette)[static_cast<std::size_t>(i)] = {entries[i].red, entries[i].green, entries[i].blue};
        }
        for (png_uint_32 y = 0; y < out.height; ++y)
            (*rows)[y] = pixels + std::size_t(y) * rowBytes;
        png_read_image(png, rows->data());
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

class PngSource : public ImageSource
{
public:
    explicit PngSource(const std::string& path) : m_Path(path)
    {
        FilePtr file = openForReading(path);
        PngMessages messages;
        if (!decode(file.get(), m_Info, nullptr, 0, nullptr, nullptr, messages))
        {
            // libpng's own limits speak of "width"/"height" too large.
            const std::string reason = messages.text;
            const bool tooLarge =
                reason.find("exceeds user limit") != std::string::npos || reason.find("too large") != std::string::npos;
            throw ImageIOError(tooLarge ? ImageIOError::Kind::TooLarge : ImageIOError::Kind::Corrupt,
                               "'" + path + "' is not a readable PNG file: " + reason);
        }
    }

    std::string getType() const override { return kTypeIdentifierPNG; }
    std::size_t getCount() const override { return 1; }

    ImageProperties copyPropertiesAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("PNG image index beyond the file's images");
        ImageProperties properties;
        properties.pixelWidth = m_Info.width;
        properties.pixelHeight = m_Info.height;
        properties.depth = std::min(m_Info.bitDepth, 8);
        if (m_Info.unit == PNG_RESOLUTION_METER && m_Info.xPerMetre && m_Info.yPerMetre)
        {
            properties.dpiWidth = m_Info.xPerMetre * kMetresPerInch;
            properties.dpiHeight = m_Info.yPerMetre * kMetresPerInch;
        }
        return properties;
    }

    BitmapRef createImageAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("PNG image index beyond the file's images");
        DecodeLimits::check(m_Info.width, m_Info.height, "PNG image");
        const Decoded layout = decodedLayout(m_Info);
        const std::size_t rowBytes = decodedRowBytes(layout, m_Info.width);
        std::shared_ptr<PixelBuffer> pixels = allocatePixels(rowBytes, m_Info.height);
        std::vector<png_bytep> rows(m_Info.height);
        std::vector<PaletteEntry> palette;
        FilePtr file = openForReading(m_Path);
        PngMessages messages;
        PngInfo info;
        if (!decode(file.get(), info, pixels->data(), pixels->size(), &rows, &palette, messages))
            throw ImageIOError(ImageIOError::Kind::Corrupt,
                               "PNG image damaged or cut short: " + std::string(messages.text));
        switch (layout)
        {
        case Decoded::Gray1:
            return Bitmap::create(info.width, info.height, PixelFormat::Gray1, rowBytes, std::move(pixels));
        case Decoded::Gray8:
            return Bitmap::create(info.width, info.height, PixelFormat::Gray8, rowBytes, std::move(pixels));
        case Decoded::Indexed1:
        case Decoded::Indexed8:
            return Bitmap::create(info.width, info.height,
                                  layout == Decoded::Indexed1 ? PixelFormat::Indexed1 : PixelFormat::Indexed8, rowBytes,
                                  std::move(pixels), ColorSpace::createIndexed(std::move(palette)));
        case Decoded::RGB24:
            return Bitmap::create(info.width, info.height, PixelFormat::RGB24, rowBytes, std::move(pixels));
        case Decoded::RGBA32:
            break;
        }
        return Bitmap::create(info.width, info.height, PixelFormat::RGBA32, rowBytes, std::move(pixels));
    }

private:
    std::string m_Path;
    PngInfo m_Info;
};

struct WriteJob
{
    std::FILE* file = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    std::vector<png_color> palette;
    png_uint_32 xPerMetre = 0;
    png_uint_32 yPerMetre = 0;
};

// Writes the image; `nextRow(y)` gives row y. False with the message set on
// an error.
template <typename NextRow>
bool encode(const WriteJob& job, NextRow& nextRow, PngMessages& messages)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, onPngError, onPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, job.file);
    png_set_compression_level(png, kWriteLevel);
    png_set_compression_strategy(png, job.colorType == PNG_COLOR_TYPE_GRAY ? kGrayStrategy : kColorStrategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   job.bitDepth == 8 && job.colorType != PNG_COLOR_TYPE_PALETTE ? kWriteFilter : PNG_FILTER_NONE);
    png_set_IHDR(png, info, job.width, job.height, job.bitDepth, job.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!job.palette.empty())
        png_set_PLTE(png, info, job.palette.data(), static_cast<int>(job.palette.size()));
    if (job.xPerMetre && job.yPerMetre)
        png_set_pHYs(png, info, job.xPerMetre, job.yPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < job.height; ++y)
        png_write_row(png, nextRow(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

png_uint_32 perMetre(double dpi)
{
    if (!(dpi > 0) || dpi > 1e6)
        return 0;
    return static_cast<png_uint_32>(std::lround(dpi / kMetresPerInch));
}

// Writes `image` as the PNG file open in `file`.
void writePng(const Bitmap& image, const ImageProperties& properties, std::FILE* file, const std::string& path)
{
    WriteJob job;
    job.file = file;
    job.width = static_cast<png_uint_32>(image.getWidth());
    job.height = static_cast<png_uint_32>(image.getHeight());
    job.xPerMetre = perMetre(properties.dpiWidth.value_or(0));
    job.yPerMetre = perMetre(properties.dpiHeight.value_or(0));

    const PixelFormat format = image.getFormat();
    std::optional<RowWriterSource> converted;
    switch (format)
    {
    case PixelFormat::Gray1:
        job.bitDepth = 1;
        job.colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case PixelFormat::Gray8:
        job.colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed8:
        job.bitDepth = format == PixelFormat::Indexed1 ? 1 : 8;
        job.colorType = PNG_COLOR_TYPE_PALETTE;
        for (const PaletteEntry& e : image.getColorSpace()->getPalette())
            job.palette.push_back(png_color{e.red, e.green, e.blue});
        break;
    case PixelFormat::RGB24:
        job.colorType = PNG_COLOR_TYPE_RGB;
        break;
    case PixelFormat::RGBX32:
        job.colorType = PNG_COLOR_TYPE_RGB;
        converted.emplace(image, WriteLayout::RGB24);
        break;
    case PixelFormat::RGBA32:
        job.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case PixelFormat::BGRA32Premultiplied:
        job.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        converted.emplace(image, WriteLayout::RGBA32);
        break;
    }
    std::vector<std::uint8_t> line(converted ? converted->rowBytes() : 0);
    auto nextRow = [&](png_uint_32 y) -> png_bytep {
        if (!converted)
            return const_cast<png_bytep>(image.getRow(y));
        converted->row(y, line.data());
        return line.data();
    };
    PngMessages messages;
    if (!encode(job, nextRow, messages))
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot write '" + path + "': " + messages.text);
}
} // namespace

std::unique_ptr<ImageSource> openPngSource(const std::string& path)
{
    return std::make_unique<PngSource>(path);
}

std::unique_ptr<ImageDestination> createPngDestination(const std::string& path)
{
    return std::make_unique<SingleImageDestination>(path, writePng);
}
} // namespace platform
