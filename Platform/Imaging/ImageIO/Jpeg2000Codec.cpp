// JPEG 2000 files through openjp2: JP2 files and bare codestreams are read,
// JP2 files written, losslessly (reversible 5/3 wavelet, one quality layer)
// on every processor. openjp2 neither reads nor writes the resolution box,
// so the JP2 "res " box is handled here: inserted into "jp2h" after
// encoding, and looked up when reading.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform
{
namespace
{
constexpr double kMetresPerInch = 0.0254;

struct Messages
{
    std::string lastError;
};

void onOpjError(const char* message, void* user)
{
    std::string& text = static_cast<Messages*>(user)->lastError;
    text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
}

void onOpjQuiet(const char*, void*) {}

struct CodecCloser
{
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamCloser
{
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageCloser
{
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecCloser>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamCloser>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageCloser>;

void useAllProcessors(opj_codec_t* codec)
{
    if (opj_has_thread_support())
        opj_codec_set_threads(codec, std::max(1, opj_get_num_cpus()));
}

std::uint32_t readBig32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void writeBig16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void writeBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A box: where its content starts and ends, and its type.
struct Box
{
    std::size_t content = 0;
    std::size_t end = 0;
    char type[5] = {};
    std::size_t start = 0;
};

// The boxes of [begin, end) of `data`, as far as they are well formed.
std::vector<Box> boxes(const std::vector<std::uint8_t>& data, std::size_t begin, std::size_t end)
{
    std::vector<Box> result;
    std::size_t at = begin;
    while (at + 8 <= end)
    {
        Box box;
        box.start = at;
        std::uint64_t length = readBig32(&data[at]);
        std::memcpy(box.type, &data[at + 4], 4);
        box.content = at + 8;
        if (length == 1)
        {
            if (at + 16 > end)
                break;
            length = (std::uint64_t(readBig32(&data[at + 8])) << 32) | readBig32(&data[at + 12]);
            box.content = at + 16;
        }
        else if (length == 0)
        {
            length = end - at;
        }
        if (length < box.content - at || length > end - at)
            break;
        box.end = at + static_cast<std::size_t>(length);
        result.push_back(box);
        at = box.end;
    }
    return result;
}

// Resolution in dots per inch from a "resc" or "resd" box (pixels per metre
// as N / D x 10^E, vertical first).
bool resolutionOf(const std::vector<std::uint8_t>& data, const Box& box, double& xdpi, double& ydpi)
{
    if (box.end - box.content < 10)
        return false;
    const std::uint8_t* p = &data[box.content];
    const unsigned vn = (p[0] << 8) | p[1], vd = (p[2] << 8) | p[3];
    const unsigned hn = (p[4] << 8) | p[5], hd = (p[6] << 8) | p[7];
    const auto ve = static_cast<std::int8_t>(p[8]);
    const auto he = static_cast<std::int8_t>(p[9]);
    if (!vn || !vd || !hn || !hd)
        return false;
    ydpi = double(vn) / vd * std::pow(10.0, ve) * kMetresPerInch;
    xdpi = double(hn) / hd * std::pow(10.0, he) * kMetresPerInch;
    return std::isfinite(xdpi) && std::isfinite(ydpi);
}

// The resolution of a JP2 file: capture resolution, else display resolution.
bool readResolution(const std::string& path, double& xdpi, double& ydpi)
{
    // The header boxes come before the codestream: the first 64 KB hold them.
    FilePtr file = openForReading(path);
    std::vector<std::uint8_t> data(64 * 1024);
    data.resize(std::fread(data.data(), 1, data.size(), file.get()));
    for (const Box& top : boxes(data, 0, data.size()))
    {
        if (std::memcmp(top.type, "jp2h", 4) != 0)
            continue;
        for (const Box& inner : boxes(data, top.content, top.end))
        {
            if (std::memcmp(inner.type, "res ", 4) != 0)
                continue;
            const std::vector<Box> found = boxes(data, inner.content, inner.end);
            for (const char* wanted : {"resc", "resd"})
                for (const Box& res : found)
                    if (std::memcmp(res.type, wanted, 4) == 0 && resolutionOf(data, res, xdpi, ydpi))
                        return true;
        }
    }
    return false;
}

// N / D x 10^E close to `ppm`, N and D 16-bit: dpi x 100 / 254 x 10^2 gives
// whole dpi values back exactly.
void encodeResolution(double dpi, std::uint8_t* out)
{
    std::uint32_t n = static_cast<std::uint32_t>(std::lround(dpi * 100));
    std::int8_t e = 2;
    while (n > 65535)
    {
        n = (n + 5) / 10;
        ++e;
    }
    writeBig16(out, n);
    writeBig16(out + 2, 254);
    out[4] = static_cast<std::uint8_t>(e);
}

// Inserts a "res " box with a "resc" box into the "jp2h" box of a JP2 file.
void insertResolution(std::vector<std::uint8_t>& data, double xdpi, double ydpi)
{
    for (const Box& top : boxes(data, 0, data.size()))
    {
        if (std::memcmp(top.type, "jp2h", 4) != 0 || top.content != top.start + 8)
            continue;
        std::uint8_t res[26];
        writeBig32(res, 26);
        std::memcpy(res + 4, "res ", 4);
        writeBig32(res + 8, 18);
        std::memcpy(res + 12, "resc", 4);
        std::uint8_t vertical[5], horizontal[5];
        encodeResolution(ydpi, vertical);
        encodeResolution(xdpi, horizontal);
        std::memcpy(res + 16, vertical, 4);
        std::memcpy(res + 20, horizontal, 4);
        res[24] = vertical[4];
        res[25] = horizontal[4];
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(top.end), res, res + sizeof res);
        writeBig32(&data[top.start], static_cast<std::uint32_t>(top.end - top.start + sizeof res));
        return;
    }
}

bool isCodestream(const std::string& path)
{
    FilePtr file = openForReading(path);
    unsigned char head[4] = {};
    return std::fread(head, 1, 4, file.get()) == 4 && head[0] == 0xFF && head[1] == 0x4F;
}

struct Decoder
{
    Messages messages;
    CodecPtr codec;
    StreamPtr stream;
    ImagePtr image;
};

// Opens the file and reads its header.
void openDecoder(const std::string& path, bool codestream, Decoder& decoder)
{
    decoder.stream.reset(opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE));
    if (!decoder.stream)
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot open '" + path + "'");
    decoder.codec.reset(opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    opj_set_error_handler(decoder.codec.get(), onOpjError, &decoder.messages);
    opj_set_warning_handler(decoder.codec.get(), onOpjQuiet, nullptr);
    opj_set_info_handler(decoder.codec.get(), onOpjQuiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(decoder.codec.get(), &parameters))
        throw ImageIOError(ImageIOError::Kind::Corrupt, "Cannot read '" + path + "'");
    // A codestream cut short is an error, not a partly decoded image.
    opj_decoder_set_strict_mode(decoder.codec.get(), OPJ_TRUE);
    useAllProcessors(decoder.codec.get());
    opj_image_t* image = nullptr;
    const bool read = opj_read_header(decoder.stream.get(), decoder.codec.get(), &image);
    decoder.image.reset(image);
    if (!read || !image)
        throw ImageIOError(ImageIOError::Kind::Corrupt,
                           "'" + path + "' is not a readable JPEG 2000 file: " + decoder.messages.lastError);
}

// openjp2's memory besides the samples: code blocks, the stream's buffers.
constexpr std::uint64_t kOpenjpegWorkingBytes = std::uint64_t(64) << 20;

// Checks what openjp2 would allocate: 4 bytes a sample of every component.
void checkHeader(const opj_image_t& image)
{
    if (image.x1 <= image.x0 || image.y1 <= image.y0)
        throw ImageIOError(ImageIOError::Kind::Corrupt, "JPEG 2000 image without a size");
    const std::uint64_t width = image.x1 - image.x0;
    const std::uint64_t height = image.y1 - image.y0;
    DecodeLimits::check(width, height, "JPEG 2000 image");
    if (image.numcomps == 0 || image.numcomps > 4)
        throw ImageIOError(ImageIOError::Kind::Unsupported,
                           "JPEG 2000 image with " + std::to_string(image.numcomps) + " components");
    if (width * height * image.numcomps > DecodeLimits::maxPixels)
        throw ImageIOError(ImageIOError::Kind::TooLarge, "JPEG 2000 image of " + std::to_string(width) + " x " +
                                                             std::to_string(height) + " pixels with " +
                                                             std::to_string(image.numcomps) +
                                                             " components beyond the decoding limit");
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c)
    {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx == 0 || comp.dy == 0 || comp.prec == 0 || comp.prec > 31)
            throw ImageIOError(ImageIOError::Kind::Corrupt, "JPEG 2000 component with a bad layout");
    }
}

// Sample of component `comp` at image pixel (x, y), as 8 bits.
std::uint8_t sample8(const opj_image_comp_t& comp, std::size_t x, std::size_t y)
{
    const std::size_t cx = std::min<std::size_t>(x / comp.dx, comp.w - 1);
    const std::size_t cy = std::min<std::size_t>(y / comp.dy, comp.h - 1);
    std::int64_t v = comp.data[cy * comp.w + cx];
    if (comp.sgnd)
        v += std::int64_t(1) << (comp.prec - 1);
    v = std::clamp<std::int64_t>(v, 0, (std::int64_t(1) << comp.prec) - 1);
    if (comp.prec > 8)
        return static_cast<std::uint8_t>(v >> (comp.prec - 8));
    if (comp.prec < 8)
        return static_cast<std::uint8_t>(v * 255 / ((1 << comp.prec) - 1));
    return static_cast<std::uint8_t>(v);
}

class Jpeg2000Source : public ImageSource
{
public:
    explicit Jpeg2000Source(const std::string& path) : m_Path(path), m_Codestream(isCodestream(path))
    {
        Decoder decoder;
        openDecoder(path, m_Codestream, decoder);
        const opj_image_t& image = *decoder.image;
        m_Width = image.x1 > image.x0 ? image.x1 - image.x0 : 0;
        m_Height = image.y1 > image.y0 ? image.y1 - image.y0 : 0;
        m_Depth = image.numcomps > 0 ? static_cast<int>(image.comps[0].prec) : 0;
        if (!m_Codestream)
            m_HasResolution = readResolution(path, m_Xdpi, m_Ydpi);
    }

    std::string getType() const override { return kTypeIdentifierJPEG2000; }
    std::size_t getCount() const override { return 1; }

    ImageProperties copyPropertiesAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("JPEG 2000 image index beyond the file's images");
        ImageProperties properties;
        properties.pixelWidth = m_Width;
        properties.pixelHeight = m_Height;
        properties.depth = std::min(m_Depth, 8);
        if (m_HasResolution)
        {
            properties.dpiWidth = m_Xdpi;
            properties.dpiHeight = m_Ydpi;
        }
        return properties;
    }

    BitmapRef createImageAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("JPEG 2000 image index beyond the file's images");
        Decoder decoder;
        openDecoder(m_Path, m_Codestream, decoder);
        checkHeader(*decoder.image);
        // openjp2 keeps every sample as 4 bytes, in the tile and again in the
        // image; reserved with the decoded pixels before it starts.
        const opj_image_t& header = *decoder.image;
        std::uint64_t samples = 0;
        for (OPJ_UINT32 c = 0; c < header.numcomps; ++c)
        {
            const std::uint64_t dx = header.comps[c].dx, dy = header.comps[c].dy;
            samples += (std::uint64_t(header.x1 - header.x0) + dx - 1) / dx *
                       ((std::uint64_t(header.y1 - header.y0) + dy - 1) / dy);
        }
        const std::uint64_t output = 4 * std::uint64_t(header.x1 - header.x0) * (header.y1 - header.y0);
        PixelBudget::Reservation reservation =
            PixelBudget::process().reserve(8 * samples + output + kOpenjpegWorkingBytes, "The JPEG 2000 image");
        if (!opj_decode(decoder.codec.get(), decoder.stream.get(), decoder.image.get()) ||
            !opj_end_decompress(decoder.codec.get(), decoder.stream.get()))
            throw ImageIOError(ImageIOError::Kind::Corrupt,
                               "JPEG 2000 image damaged or cut short: " + decoder.messages.lastError);
        const opj_image_t& image = *decoder.image;
        for (OPJ_UINT32 c = 0; c < image.numcomps; ++c)
            if (!image.comps[c].data || image.comps[c].w == 0 || image.comps[c].h == 0)
                throw ImageIOError(ImageIOError::Kind::Corrupt, "JPEG 2000 image without data");
        return convert(image, reservation);
    }

private:
    static BitmapRef convert(const opj_image_t& image, PixelBudget::Reservation& reservation)
    {
        const std::size_t width = image.x1 - image.x0;
        const std::size_t height = image.y1 - image.y0;
        const opj_image_comp_t* comps = image.comps;
        const OPJ_UINT32 count = image.numcomps;
        const bool cmyk = image.color_space == OPJ_CLRSPC_CMYK && count == 4;
        const bool ycc = image.color_space == OPJ_CLRSPC_SYCC && count >= 3;

        if (count == 1 && comps[0].prec == 1 && !comps[0].sgnd)
        {
            const std::size_t rowBytes = (width + 7) / 8;
            auto pixels = allocatePixels(rowBytes, height, reservation);
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x)
                    if (sample8(comps[0], x, y) >= 128)
                        (*pixels)[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            return Bitmap::create(width, height, PixelFormat::Gray1, rowBytes, std::move(pixels));
        }
        if (count == 1)
        {
            auto pixels = allocatePixels(width, height, reservation);
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x)
                    (*pixels)[y * width + x] = sample8(comps[0], x, y);
            return Bitmap::create(width, height, PixelFormat::Gray8, width, std::move(pixels));
        }
        const bool alpha = !cmyk && (count == 2 || count == 4);
        const std::size_t outBytes = alpha ? 4 : 3;
        auto pixels = allocatePixels(outBytes * width, height, reservation);
        for (std::size_t y = 0; y < height; ++y)
        {
            std::uint8_t* out = pixels->data() + y * width * outBytes;
            for (std::size_t x = 0; x < width; ++x, out += outBytes)
            {
                if (count == 2)
                {
                    out[0] = out[1] = out[2] = sample8(comps[0], x, y);
                    out[3] = sample8(comps[1], x, y);
                    continue;
                }
                int r = sample8(comps[0], x, y), g = sample8(comps[1], x, y), b = sample8(comps[2], x, y);
                if (ycc)
                {
                    const double luma = r, cb = g - 128.0, cr = b - 128.0;
                    r = static_cast<int>(std::lround(luma + 1.402 * cr));
                    g = static_cast<int>(std::lround(luma - 0.344136 * cb - 0.714136 * cr));
                    b = static_cast<int>(std::lround(luma + 1.772 * cb));
                }
                else if (cmyk)
                {
                    const int k = 255 - sample8(comps[3], x, y);
                    r = (255 - r) * k / 255, g = (255 - g) * k / 255, b = (255 - b) * k / 255;
                }
                out[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
                out[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
                out[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
                if (alpha)
                    out[3] = sample8(comps[3], x, y);
            }
        }
        return Bitmap::create(width, height, alpha ? PixelFormat::RGBA32 : PixelFormat::RGB24, outBytes * width,
                              std::move(pixels));
    }

    std::string m_Path;
    bool m_Codestream;
    std::uint32_t m_Width = 0;
    std::uint32_t m_Height = 0;
    int m_Depth = 0;
    bool m_HasResolution = false;
    double m_Xdpi = 0;
    double m_Ydpi = 0;
};

// A growing buffer as an openjp2 output stream.
struct MemoryOutput
{
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;

    static OPJ_SIZE_T write(void* buffer, OPJ_SIZE_T size, void* user)
    {
        auto* out = static_cast<MemoryOutput*>(user);
        if (out->position + size > out->bytes.size())
            out->bytes.resize(out->position + size);
        std::memcpy(out->bytes.data() + out->position, buffer, size);
        out->position += size;
        return size;
    }
    static OPJ_OFF_T skip(OPJ_OFF_T size, void* user)
    {
        auto* out = static_cast<MemoryOutput*>(user);
        if (size < 0 && static_cast<std::size_t>(-size) > out->position)
            return -1;
        out->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(out->position) + size);
        if (out->position > out->bytes.size())
            out->bytes.resize(out->position);
        return size;
    }
    static OPJ_BOOL seek(OPJ_OFF_T offset, void* user)
    {
        auto* out = static_cast<MemoryOutput*>(user);
        if (offset < 0)
            return OPJ_FALSE;
        out->position = static_cast<std::size_t>(offset);
        if (out->position > out->bytes.size())
            out->bytes.resize(out->position);
        return OPJ_TRUE;
    }
};

// Writes `bitmap` as the JP2 file open in `file`, losslessly. Black-and-white
// pages go in as 8-bit grey of 0 and 255: OpenJPEG does not encode 1-bit
// precision reliably (some pages fail with "Cannot encode tile"), and the
// pixels stay the same.
void writeJpeg2000(const Bitmap& bitmap, const ImageProperties& properties, std::FILE* file, const std::string& path)
{
    const PixelFormat format = bitmap.getFormat();
    const bool gray = format == PixelFormat::Gray1 || format == PixelFormat::Gray8 ||
                      (!bitmap.hasAlpha() && bitmap.getColorSpace()->isGrayPalette());
    const bool alpha = bitmap.hasAlpha();
    const OPJ_UINT32 count = gray ? 1 : (alpha ? 4 : 3);
    const auto width = static_cast<OPJ_UINT32>(bitmap.getWidth());
    const auto height = static_cast<OPJ_UINT32>(bitmap.getHeight());

    std::vector<opj_image_cmptparm_t> parameters(count);
    for (opj_image_cmptparm_t& p : parameters)
    {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = 8;
    }
    ImagePtr image(opj_image_create(count, parameters.data(), gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image)
        throw std::bad_alloc();
    image->x1 = width;
    image->y1 = height;
    if (alpha)
        image->comps[3].alpha = 1;

    RowWriterSource rows(bitmap, gray ? WriteLayout::Gray8 : (alpha ? WriteLayout::RGBA32 : WriteLayout::RGB24));
    std::vector<std::uint8_t> line(rows.rowBytes());
    for (OPJ_UINT32 y = 0; y < height; ++y)
    {
        rows.row(y, line.data());
        for (OPJ_UINT32 x = 0; x < width; ++x)
            for (OPJ_UINT32 c = 0; c < count; ++c)
            {
                image->comps[c].data[std::size_t(y) * width + x] = line[std::size_t(x) * count + c];
            }
    }

    opj_cparameters_t encoding;
    opj_set_default_encoder_parameters(&encoding);
    encoding.tcp_numlayers = 1;
    encoding.tcp_rates[0] = 0; // lossless
    encoding.cp_disto_alloc = 1;
    encoding.tcp_mct = count >= 3 ? 1 : 0;
    while (encoding.numresolution > 1 && (OPJ_UINT32(1) << (encoding.numresolution - 1)) > std::min(width, height))
        --encoding.numresolution;

    Messages messages;
    CodecPtr codec(opj_create_compress(OPJ_CODEC_JP2));
    opj_set_error_handler(codec.get(), onOpjError, &messages);
    opj_set_warning_handler(codec.get(), onOpjQuiet, nullptr);
    opj_set_info_handler(codec.get(), onOpjQuiet, nullptr);
    MemoryOutput output;
    StreamPtr stream(opj_stream_create(1 << 20, OPJ_FALSE));
    opj_stream_set_user_data(stream.get(), &output, nullptr);
    opj_stream_set_write_function(stream.get(), MemoryOutput::write);
    opj_stream_set_skip_function(stream.get(), MemoryOutput::skip);
    opj_stream_set_seek_function(stream.get(), MemoryOutput::seek);
    bool encoded = opj_setup_encoder(codec.get(), &encoding, image.get());
    if (encoded)
    {
        useAllProcessors(codec.get());
        encoded = opj_start_compress(codec.get(), image.get(), stream.get()) && opj_encode(codec.get(), stream.get()) &&
                  opj_end_compress(codec.get(), stream.get());
    }
    stream.reset();
    if (!encoded)
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot encode '" + path + "': " + messages.lastError);

    const double xdpi = properties.dpiWidth.value_or(0);
    const double ydpi = properties.dpiHeight.value_or(0);
    if (xdpi > 0 && ydpi > 0 && xdpi < 1e6 && ydpi < 1e6)
        insertResolution(output.bytes, xdpi, ydpi);
    if (std::fwrite(output.bytes.data(), 1, output.bytes.size(), file) != output.bytes.size())
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot write '" + path + "'");
}
} // namespace

std::unique_ptr<ImageSource> openJpeg2000Source(const std::string& path)
{
    return std::make_unique<Jpeg2000Source>(path);
}

std::unique_ptr<ImageDestination> createJpeg2000Destination(const std::string& path)
{
    return std::make_unique<SingleImageDestination>(path, writeJpeg2000);
}
} // namespace platform
