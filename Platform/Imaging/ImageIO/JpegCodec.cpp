// JPEG files through libjpeg-turbo. Grey images stay one component; colour
// comes back as RGB (CMYK and YCCK converted, Adobe's inverted form
// included). Written at the asked quality; at 90 and above without chroma
// subsampling. Resolution in the JFIF density.
#include "InternalCommon/Tracer.h"
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace platform
{
namespace
{
// Progressive files can carry many scans, each a pass over the whole image;
// more than this many is a file made to waste time.
constexpr int kMaxScans = 500;

// libjpeg reports errors by calling error_exit, which must not return: jump
// back to the setjmp of the call that started the work. No C++ object with
// a destructor may live between the setjmp and the jump.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    /// The file, for the log (not owned).
    const char* path = "";
};

void onError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // libjpeg's tracing, off as in its own default
    // A file cut short is an error, not the grey padding libjpeg would give.
    if (info->err->msg_code == JWRN_JPEG_EOF)
        onError(info);
    // Other warnings (damaged data it decodes around) go to the log, never to
    // standard error; the first of an image only, as libjpeg's own default
    // shows, since damaged data can give one for every block.
    if (info->err->num_warnings++ > 0)
        return;
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    try
    {
        const auto* manager = reinterpret_cast<const ErrorManager*>(info->err);
        const std::string where = *manager->path ? std::string("JPEG file '") + manager->path + "'" : "JPEG data";
        Tracer::getInstance().traceEvent(Tracer::warning, where + ": " + text);
    }
    catch (...)
    {
        // libjpeg's C frames lie below: nothing may be thrown through them.
    }
}

void onProgress(j_common_ptr info)
{
    if (info->is_decompressor)
    {
        auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        if (decompress->input_scan_number > kMaxScans)
        {
            auto* manager = reinterpret_cast<ErrorManager*>(info->err);
            std::snprintf(manager->message, sizeof manager->message, "JPEG file with more than %d scans", kMaxScans);
            std::longjmp(manager->jump, 1);
        }
    }
}

[[noreturn]] void fail(j_common_ptr info, const char* text)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    std::snprintf(manager->message, sizeof manager->message, "%s", text);
    std::longjmp(manager->jump, 1);
}

void initErrors(ErrorManager& manager, const char* path)
{
    jpeg_std_error(&manager.base);
    manager.path = path;
    manager.base.error_exit = onError;
    manager.base.emit_message = onMessage;
    manager.message[0] = '\0';
}

struct Header
{
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool adobe = false;
    UINT8 densityUnit = 0;
    UINT16 xDensity = 0;
    UINT16 yDensity = 0;
    /// The coefficient buffers a progressive (or multi-scan) file needs:
    /// the whole image's DCT blocks, 128 bytes each, in every component.
    std::uint64_t coefficientBytes = 0;
};

// libjpeg's own memory besides coefficient buffers (row groups, tables).
constexpr std::uint64_t kJpegWorkingBytes = std::uint64_t(32) << 20;

// Reads the header, and with `pixels` also the image: `pixels` gets rows of
// `rowBytes`; `cmykRow` holds 4 bytes a pixel for CMYK files. Returns false
// with `manager.message` set on an error.
bool decode(std::FILE* file, Header& header, std::shared_ptr<PixelBuffer>* pixels, std::size_t* rowBytes,
            std::vector<std::uint8_t>* cmykRow, ErrorManager& manager, std::uint64_t memoryLimit = 0)
{
    jpeg_decompress_struct info;
    jpeg_progress_mgr progress;
    info.err = &manager.base;
    if (setjmp(manager.jump))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    progress.progress_monitor = onProgress;
    info.progress = &progress;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    header.width = info.image_width;
    header.height = info.image_height;
    header.components = info.num_components;
    header.space = info.jpeg_color_space;
    header.adobe = info.saw_Adobe_marker;
    if (info.saw_JFIF_marker)
    {
        header.densityUnit = info.density_unit;
        header.xDensity = info.X_density;
        header.yDensity = info.Y_density;
    }
    header.coefficientBytes = 0;
    if (jpeg_has_multiple_scans(&info))
        for (int c = 0; c < info.num_components; ++c)
        {
            const jpeg_component_info& component = info.comp_info[c];
            const auto roundUp = [](std::uint64_t v, std::uint64_t m) { return m ? (v + m - 1) / m * m : v; };
            header.coefficientBytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                                       roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
        }
    if (pixels)
    {
        // libjpeg fails rather than take more than was reserved for it.
        if (memoryLimit > 0)
            info.mem->max_memory_to_use = static_cast<long>(memoryLimit);
        const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        const bool gray = info.num_components == 1;
        info.out_color_space = cmyk ? JCS_CMYK : (gray ? JCS_GRAYSCALE : JCS_RGB);
        jpeg_start_decompress(&info);
        const std::size_t outComponents = gray ? 1 : 3;
        *rowBytes = outComponents * info.output_width;
        // The file may have changed since its header was read.
        if (*rowBytes * info.output_height > (*pixels)->size())
            fail(reinterpret_cast<j_common_ptr>(&info), "JPEG image changed while read");
        std::uint8_t* data = (*pixels)->data();
        if (cmyk && cmykRow->size() < 4 * std::size_t(info.output_width))
            fail(reinterpret_cast<j_common_ptr>(&info), "JPEG image changed while read");
        JSAMPROW row = cmyk ? cmykRow->data() : nullptr;
        while (info.output_scanline < info.output_height)
        {
            std::uint8_t* out = data + std::size_t(info.output_scanline) * *rowBytes;
            if (!cmyk)
            {
                JSAMPROW target = out;
                jpeg_read_scanlines(&info, &target, 1);
                continue;
            }
            jpeg_read_scanlines(&info, &row, 1);
            // Adobe writes CMYK inverted; plain CMYK needs the complement.
            for (JDIMENSION x = 0; x < info.output_width; ++x)
            {
                unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
                if (!header.adobe)
                    c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                out[3 * x] = static_cast<std::uint8_t>(c * k / 255);
                out[3 * x + 1] = static_cast<std::uint8_t>(m * k / 255);
                out[3 * x + 2] = static_cast<std::uint8_t>(y * k / 255);
            }
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

class JpegSource : public ImageSource
{
public:
    explicit JpegSource(const std::string& path) : m_Path(path)
    {
        FilePtr file = openForReading(path);
        ErrorManager manager;
        initErrors(manager, m_Path.c_str());
        if (!decode(file.get(), m_Header, nullptr, nullptr, nullptr, manager))
            throw ImageIOError(ImageIOError::Kind::Corrupt,
                               "'" + path + "' is not a readable JPEG file: " + manager.message);
    }

    std::string getType() const override { return kTypeIdentifierJPEG; }
    std::size_t getCount() const override { return 1; }

    ImageProperties copyPropertiesAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("JPEG image index beyond the file's images");
        ImageProperties properties;
        properties.pixelWidth = m_Header.width;
        properties.pixelHeight = m_Header.height;
        properties.depth = 8;
        if ((m_Header.densityUnit == 1 || m_Header.densityUnit == 2) && m_Header.xDensity && m_Header.yDensity)
        {
            const double toInch = m_Header.densityUnit == 2 ? 2.54 : 1.0;
            properties.dpiWidth = m_Header.xDensity * toInch;
            properties.dpiHeight = m_Header.yDensity * toInch;
        }
        return properties;
    }

    BitmapRef createImageAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("JPEG image index beyond the file's images");
        DecodeLimits::check(m_Header.width, m_Header.height, "JPEG image");
        const bool gray = m_Header.components == 1;
        // The decoded rows and, for a progressive file, the coefficients of
        // the whole image are reserved together before either is taken.
        const std::size_t outRowBytes = (gray ? 1 : 3) * std::size_t(m_Header.width);
        const std::uint64_t working = m_Header.coefficientBytes + kJpegWorkingBytes;
        PixelBudget::Reservation reservation =
            PixelBudget::process().reserve(pixelBytes(outRowBytes, m_Header.height) + working, "The JPEG image");
        std::shared_ptr<PixelBuffer> pixels = allocatePixels(outRowBytes, m_Header.height, reservation);
        std::size_t rowBytes = 0;
        std::vector<std::uint8_t> cmykRow;
        if (m_Header.space == JCS_CMYK || m_Header.space == JCS_YCCK)
            cmykRow.resize(4 * std::size_t(m_Header.width));
        FilePtr file = openForReading(m_Path);
        ErrorManager manager;
        initErrors(manager, m_Path.c_str());
        Header header;
        if (!decode(file.get(), header, &pixels, &rowBytes, &cmykRow, manager, working))
            throw ImageIOError(ImageIOError::Kind::Corrupt,
                               "JPEG image damaged or cut short: " + std::string(manager.message));
        return Bitmap::create(header.width, header.height, gray ? PixelFormat::Gray8 : PixelFormat::RGB24, rowBytes,
                              std::move(pixels));
    }

private:
    std::string m_Path;
    Header m_Header;
};

struct EncodeJob
{
    const Bitmap* image = nullptr;
    bool gray = false;
    int quality = 75;
    double xdpi = 0;
    double ydpi = 0;
    std::FILE* file = nullptr;
    unsigned char* memory = nullptr;
    unsigned long memorySize = 0;
};

// The libjpeg part of encoding; false with the message set on an error.
bool compress(EncodeJob& job, RowWriterSource& rows, std::vector<std::uint8_t>& line, ErrorManager& manager)
{
    jpeg_compress_struct info;
    info.err = &manager.base;
    if (setjmp(manager.jump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    if (job.file)
        jpeg_stdio_dest(&info, job.file);
    else
        jpeg_mem_dest(&info, &job.memory, &job.memorySize);
    info.image_width = static_cast<JDIMENSION>(job.image->getWidth());
    info.image_height = static_cast<JDIMENSION>(job.image->getHeight());
    info.input_components = job.gray ? 1 : 3;
    info.in_color_space = job.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, job.quality, TRUE);
    if (!job.gray && job.quality >= 90)
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (job.xdpi >= 1 && job.ydpi >= 1 && job.xdpi <= 65535 && job.ydpi <= 65535)
    {
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(std::lround(job.xdpi));
        info.Y_density = static_cast<UINT16>(std::lround(job.ydpi));
    }
    jpeg_start_compress(&info, TRUE);
    for (std::size_t y = 0; y < job.image->getHeight(); ++y)
    {
        rows.row(y, line.data());
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Encodes `image` into `file`, or into memory when `file` is null.
std::vector<std::uint8_t> encode(const Bitmap& image, int quality, double xdpi, double ydpi, std::FILE* file)
{
    EncodeJob job;
    job.image = &image;
    job.gray = image.getFormat() == PixelFormat::Gray1 || image.getFormat() == PixelFormat::Gray8 ||
               (!image.hasAlpha() && image.getColorSpace()->isGrayPalette());
    job.quality = std::clamp(quality, 1, 100);
    job.xdpi = xdpi;
    job.ydpi = ydpi;
    job.file = file;
    RowWriterSource rows(image, job.gray ? WriteLayout::Gray8 : WriteLayout::RGB24);
    std::vector<std::uint8_t> line(rows.rowBytes());
    ErrorManager manager;
    initErrors(manager, "");
    const bool done = compress(job, rows, line, manager);
    std::vector<std::uint8_t> result;
    if (job.memory)
    {
        if (done)
            result.assign(job.memory, job.memory + job.memorySize);
        std::free(job.memory);
    }
    if (!done)
        throw ImageIOError(ImageIOError::Kind::WriteFailed, std::string("Cannot encode JPEG data: ") + manager.message);
    return result;
}

} // namespace

std::unique_ptr<ImageSource> openJpegSource(const std::string& path)
{
    return std::make_unique<JpegSource>(path);
}

std::unique_ptr<ImageDestination> createJpegDestination(const std::string& path)
{
    return std::make_unique<SingleImageDestination>(
        path, [](const Bitmap& image, const ImageProperties& properties, std::FILE* file, const std::string&) {
            const int quality = static_cast<int>(std::lround(properties.lossyCompressionQuality.value_or(0.75f) * 100));
            encode(image, quality, properties.dpiWidth.value_or(0), properties.dpiHeight.value_or(0), file);
        });
}
} // namespace platform

namespace platform
{
std::vector<std::uint8_t> encodeJpeg(const Bitmap& image, int quality)
{
    return encode(image, quality, 0, 0, nullptr);
}
} // namespace platform
