// BMP files, read and written by our own code. Reads the 12-, 40-, 52-,
// 56-, 64-, 108- and 124-byte headers, 1/4/8-bit palettes (RLE4 and RLE8
// too), 16- and 32-bit bit fields and 24-bit colour, bottom-up and
// top-down. Writes 1-bit (bitonal), 8-bit (grey and palettes) and 24-bit
// colour, bottom-up. Every size and offset is checked against the file
// before it is used.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/Graphics/PackedBits.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform
{
namespace
{
constexpr double kMetresPerInch = 0.0254;
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
// File header, largest info header, masks and palette.
constexpr std::size_t kMaxHeaderBytes = 14 + 124 + 16 + 256 * 4;

std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

[[noreturn]] void corrupt(const std::string& what)
{
    throw ImageIOError(ImageIOError::Kind::Corrupt, "BMP file damaged: " + what);
}

// One colour channel of a bit-field pixel.
struct Channel
{
    std::uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m)
    {
        if (!mask)
            return;
        while (!((mask >> shift) & 1))
            ++shift;
        while (bits < 32 - shift && ((mask >> (shift + bits)) & 1))
            ++bits;
    }
    std::uint8_t of(std::uint32_t pixel) const
    {
        if (!mask)
            return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(v >> (bits - 8));
        return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
    }
};

struct BmpHeader
{
    std::uint64_t fileSize = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    unsigned bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t masks[4] = {};
    std::vector<PaletteEntry> palette;
    double xdpi = 0;
    double ydpi = 0;
    std::uint64_t rowBytes = 0;
};

BmpHeader readHeader(std::FILE* file, const std::string& path)
{
    BmpHeader header;
    if (std::fseek(file, 0, SEEK_END) != 0)
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot read '" + path + "'");
    const long size = std::ftell(file);
    if (size < 0)
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot read '" + path + "'");
    header.fileSize = static_cast<std::uint64_t>(size);
    std::rewind(file);
    std::vector<std::uint8_t> head(kMaxHeaderBytes);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    if (head.size() < 18 || head[0] != 'B' || head[1] != 'M')
        corrupt("header cut short");

    header.dataOffset = le32(&head[10]);
    const std::uint32_t infoSize = le32(&head[14]);
    const bool core = infoSize == 12;
    if (!core && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
        infoSize != 124)
        corrupt("unknown header of " + std::to_string(infoSize) + " bytes");
    if (head.size() < 14 + std::size_t(infoSize))
        corrupt("header cut short");
    const std::uint8_t* info = &head[14];

    std::int64_t width, height;
    unsigned planes;
    std::uint32_t colorsUsed = 0;
    if (core)
    {
        width = le16(info + 4);
        height = le16(info + 6);
        planes = le16(info + 8);
        header.bits = le16(info + 10);
    }
    else
    {
        width = static_cast<std::int32_t>(le32(info + 4));
        height = static_cast<std::int32_t>(le32(info + 8));
        planes = le16(info + 12);
        header.bits = le16(info + 14);
        header.compression = le32(info + 16);
        const auto xppm = static_cast<std::int32_t>(le32(info + 24));
        const auto yppm = static_cast<std::int32_t>(le32(info + 28));
        if (xppm > 0 && yppm > 0)
        {
            header.xdpi = xppm * kMetresPerInch;
            header.ydpi = yppm * kMetresPerInch;
        }
        colorsUsed = le32(info + 32);
    }
    if (planes != 1)
        corrupt("plane count " + std::to_string(planes));
    if (height < 0)
    {
        header.topDown = true;
        height = -height;
    }
    if (width <= 0 || height <= 0)
        corrupt("empty or negative size");
    DecodeLimits::check(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), "BMP image");
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);

    const unsigned bits = header.bits;
    const std::uint32_t c = header.compression;
    const bool validBits = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!validBits)
        corrupt(std::to_string(bits) + " bits a pixel");
    if (c == kRle8                                  ? bits != 8
        : c == kRle4                                ? bits != 4
        : (c == kBitFields || c == kAlphaBitFields) ? (bits != 16 && bits != 32)
                                                    : c != kRgb)
        throw ImageIOError(ImageIOError::Kind::Unsupported,
                           "BMP compression " + std::to_string(c) + " with " + std::to_string(bits) + " bits a pixel");
    if (header.topDown && (c == kRle4 || c == kRle8))
        corrupt("top-down run-length data");

    // Bit fields: in the header from 52 bytes on, else right after it.
    std::size_t paletteAt = 14 + infoSize;
    if (c == kBitFields || c == kAlphaBitFields)
    {
        if (infoSize == 40)
        {
            const std::size_t maskCount = c == kAlphaBitFields ? 4 : 3;
            if (head.size() < paletteAt + 4 * maskCount)
                corrupt("bit fields cut short");
            for (std::size_t i = 0; i < maskCount; ++i)
                header.masks[i] = le32(&head[paletteAt + 4 * i]);
            paletteAt += 4 * maskCount;
        }
        else
        {
            for (std::size_t i = 0; i < 3; ++i)
                header.masks[i] = le32(info + 40 + 4 * i);
            if (infoSize >= 56)
                header.masks[3] = le32(info + 52);
        }
    }
    else if (bits == 16)
    {
        header.masks[0] = 0x7C00, header.masks[1] = 0x03E0, header.masks[2] = 0x001F;
    }
    else if (bits == 32)
    {
        header.masks[0] = 0x00FF0000, header.masks[1] = 0x0000FF00, header.masks[2] = 0x000000FF;
    }

    if (bits <= 8)
    {
        const std::uint32_t limit = 1u << bits;
        const std::uint32_t count = colorsUsed == 0 ? limit : colorsUsed;
        if (count > limit)
            corrupt("palette of " + std::to_string(count) + " colours for " + std::to_string(bits) + " bits");
        const std::size_t entryBytes = core ? 3 : 4;
        if (head.size() < paletteAt + count * entryBytes || paletteAt + count * entryBytes > header.dataOffset)
            corrupt("palette cut short");
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const std::uint8_t* e = &head[paletteAt + i * entryBytes];
            header.palette.push_back({e[2], e[1], e[0]});
        }
    }

    header.rowBytes = (std::uint64_t(header.width) * bits + 31) / 32 * 4;
    if (header.dataOffset < 14 + infoSize || header.dataOffset > header.fileSize)
        corrupt("pixel data outside the file");
    if (c == kRgb || c == kBitFields || c == kAlphaBitFields)
        if (header.rowBytes * header.height > header.fileSize - header.dataOffset)
            corrupt("pixel data cut short");
    return header;
}

// Run-length data into one index a pixel; pixels it leaves out stay 0. The
// data must end with its end-of-bitmap code or after the last row: data that
// stops before either was cut short, and the rows it never reached are not
// a page of the first colour.
void decodeRunLength(const std::vector<std::uint8_t>& data, const BmpHeader& header, std::uint8_t* out)
{
    const std::size_t width = header.width;
    const std::size_t height = header.height;
    const bool four = header.compression == kRle4;
    std::size_t x = 0, y = 0, i = 0;
    const auto put = [&](std::uint8_t index) {
        if (x < width && y < height)
            out[(height - 1 - y) * width + x] = index;
        ++x;
    };
    while (i + 1 < data.size() && y < height)
    {
        const std::uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0)
        {
            for (unsigned k = 0; k < count; ++k)
                put(four ? static_cast<std::uint8_t>((k % 2 == 0) ? value >> 4 : value & 15) : value);
            continue;
        }
        if (value == 0)
        {
            x = 0, ++y;
        }
        else if (value == 1)
        {
            return;
        }
        else if (value == 2)
        {
            if (i + 1 >= data.size())
                corrupt("run-length data cut short");
            x += data[i], y += data[i + 1];
            i += 2;
        }
        else
        {
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (i + bytes > data.size())
                corrupt("run-length data cut short");
            for (unsigned k = 0; k < value; ++k)
                put(four ? static_cast<std::uint8_t>((k % 2 == 0) ? data[i + k / 2] >> 4 : data[i + k / 2] & 15)
                         : data[i + k]);
            i += (bytes + 1) & ~std::size_t(1); // absolute runs are padded to 16 bits
        }
    }
    if (y < height)
        corrupt("run-length data cut short");
}

class BmpSource : public ImageSource
{
public:
    explicit BmpSource(const std::string& path) : m_Path(path)
    {
        FilePtr file = openForReading(path);
        m_Header = readHeader(file.get(), path);
    }

    std::string getType() const override { return kTypeIdentifierBMP; }
    std::size_t getCount() const override { return 1; }

    ImageProperties copyPropertiesAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("BMP image index beyond the file's images");
        ImageProperties properties;
        properties.pixelWidth = m_Header.width;
        properties.pixelHeight = m_Header.height;
        properties.depth = m_Header.bits <= 8 ? static_cast<int>(m_Header.bits) : 8;
        if (m_Header.xdpi > 0)
        {
            properties.dpiWidth = m_Header.xdpi;
            properties.dpiHeight = m_Header.ydpi;
        }
        return properties;
    }

    BitmapRef createImageAtIndex(std::size_t index) const override
    {
        if (index != 0)
            throw std::out_of_range("BMP image index beyond the file's images");
        FilePtr file = openForReading(m_Path);
        const BmpHeader header = readHeader(file.get(), m_Path);
        if (std::fseek(file.get(), static_cast<long>(header.dataOffset), SEEK_SET) != 0)
            corrupt("pixel data outside the file");
        const std::size_t width = header.width;
        const std::size_t height = header.height;
        const unsigned bits = header.bits;

        if (header.compression == kRle4 || header.compression == kRle8)
        {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(header.fileSize - header.dataOffset));
            data.resize(std::fread(data.data(), 1, data.size(), file.get()));
            auto pixels = allocatePixels(width, height);
            decodeRunLength(data, header, pixels->data());
            return grayFromGrayPalette(Bitmap::create(width, height, PixelFormat::Indexed8, width, std::move(pixels),
                                                      ColorSpace::createIndexed(header.palette)));
        }

        const auto rowBytes = static_cast<std::size_t>(header.rowBytes);
        std::vector<std::uint8_t> row(rowBytes);
        const bool alpha = bits == 32 && header.masks[3] != 0;
        PixelFormat format;
        if (bits == 1)
            format = PixelFormat::Indexed1;
        else if (bits <= 8)
            format = PixelFormat::Indexed8;
        else
            format = alpha ? PixelFormat::RGBA32 : PixelFormat::RGB24;
        const std::size_t outRow = minimalBytesPerRow(format, width);
        auto pixels = allocatePixels(outRow, height);
        const Channel red(header.masks[0]), green(header.masks[1]), blue(header.masks[2]), opacity(header.masks[3]);
        const std::size_t paletteSize = header.palette.size();

        for (std::size_t r = 0; r < height; ++r)
        {
            if (std::fread(row.data(), 1, rowBytes, file.get()) != rowBytes)
                corrupt("pixel data cut short");
            const std::size_t y = header.topDown ? r : height - 1 - r;
            std::uint8_t* out = pixels->data() + y * outRow;
            switch (bits)
            {
            case 1:
                std::memcpy(out, row.data(), outRow);
                clearPackedPadding(out, width, 1, outRow);
                break;
            case 4:
            case 8:
                for (std::size_t x = 0; x < width; ++x)
                {
                    const std::uint8_t index = bits == 8 ? row[x] : ((x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 15);
                    out[x] = index < paletteSize ? index : 0;
                }
                break;
            case 24:
                for (std::size_t x = 0; x < width; ++x)
                {
                    out[3 * x] = row[3 * x + 2];
                    out[3 * x + 1] = row[3 * x + 1];
                    out[3 * x + 2] = row[3 * x];
                }
                break;
            default:
            {
                const std::size_t step = alpha ? 4 : 3;
                for (std::size_t x = 0; x < width; ++x, out += step)
                {
                    const std::uint32_t pixel = bits == 16 ? le16(&row[2 * x]) : le32(&row[4 * x]);
                    out[0] = red.of(pixel), out[1] = green.of(pixel), out[2] = blue.of(pixel);
                    if (alpha)
                        out[3] = opacity.of(pixel);
                }
                break;
            }
            }
        }
        if (bits <= 8)
            return grayFromGrayPalette(Bitmap::create(width, height, format, outRow, std::move(pixels),
                                                      ColorSpace::createIndexed(header.palette)));
        return Bitmap::create(width, height, format, outRow, std::move(pixels));
    }

private:
    std::string m_Path;
    BmpHeader m_Header;
};

// Writes `image` as the BMP file open in `file`.
void writeBmp(const Bitmap& image, const ImageProperties& properties, std::FILE* file, const std::string& path)
{
    const std::size_t width = image.getWidth();
    const std::size_t height = image.getHeight();
    const PixelFormat format = image.getFormat();

    unsigned bits = 24;
    std::vector<PaletteEntry> palette;
    if (format == PixelFormat::Gray1)
    {
        bits = 1;
        palette = {{0, 0, 0}, {255, 255, 255}};
    }
    else if (format == PixelFormat::Indexed1)
    {
        bits = 1;
        palette = image.getColorSpace()->getPalette();
        palette.resize(2);
    }
    else if (format == PixelFormat::Gray8)
    {
        bits = 8;
        for (unsigned i = 0; i < 256; ++i)
            palette.push_back(
                {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    }
    else if (format == PixelFormat::Indexed8)
    {
        bits = 8;
        palette = image.getColorSpace()->getPalette();
    }
    const std::uint64_t rowBytes = (std::uint64_t(width) * bits + 31) / 32 * 4;
    const std::uint64_t headerBytes = 14 + 40 + 4 * std::uint64_t(palette.size());
    const std::uint64_t fileBytes = headerBytes + rowBytes * height;
    if (fileBytes > std::numeric_limits<std::int32_t>::max())
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Image too large for a BMP file");

    std::vector<std::uint8_t> head(static_cast<std::size_t>(headerBytes), 0);
    head[0] = 'B', head[1] = 'M';
    put32(&head[2], static_cast<std::uint32_t>(fileBytes));
    put32(&head[10], static_cast<std::uint32_t>(headerBytes));
    put32(&head[14], 40);
    put32(&head[18], static_cast<std::uint32_t>(width));
    put32(&head[22], static_cast<std::uint32_t>(height));
    put16(&head[26], 1);
    put16(&head[28], bits);
    put32(&head[30], kRgb);
    put32(&head[34], static_cast<std::uint32_t>(rowBytes * height));
    const auto perMetre = [](double dpi) {
        return dpi > 0 && dpi < 1e6 ? static_cast<std::uint32_t>(std::lround(dpi / kMetresPerInch)) : 0u;
    };
    put32(&head[38], perMetre(properties.dpiWidth.value_or(0)));
    put32(&head[42], perMetre(properties.dpiHeight.value_or(0)));
    put32(&head[46], static_cast<std::uint32_t>(palette.size()));
    for (std::size_t i = 0; i < palette.size(); ++i)
    {
        std::uint8_t* e = &head[54 + 4 * i];
        e[0] = palette[i].blue, e[1] = palette[i].green, e[2] = palette[i].red;
    }
    if (std::fwrite(head.data(), 1, head.size(), file) != head.size())
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot write '" + path + "'");

    std::vector<std::uint8_t> line(static_cast<std::size_t>(rowBytes), 0);
    RowWriterSource colour(image, WriteLayout::RGB24);
    for (std::size_t r = 0; r < height; ++r)
    {
        const std::size_t y = height - 1 - r;
        if (bits == 24)
        {
            colour.row(y, line.data());
            for (std::size_t x = 0; x < width; ++x)
                std::swap(line[3 * x], line[3 * x + 2]);
        }
        else
        {
            std::memcpy(line.data(), image.getRow(y), minimalBytesPerRow(format, width));
        }
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size())
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot write '" + path + "'");
    }
}
} // namespace

std::unique_ptr<ImageSource> openBmpSource(const std::string& path)
{
    return std::make_unique<BmpSource>(path);
}

std::unique_ptr<ImageDestination> createBmpDestination(const std::string& path)
{
    return std::make_unique<SingleImageDestination>(path, writeBmp);
}
} // namespace platform
