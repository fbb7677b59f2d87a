// Writes the seed inputs of every fuzz target into the folder given first:
// one sub-folder a target, small valid files written by the imaging library's
// own writers (and, for layouts they never make, put together here), and
// valid texts for the web API's readers. Nothing of it is kept in the
// repository; the fuzz run makes it afresh.
#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"
#include "tests/support/PdfFile.h"

#include <cpprest/asyncrt_utils.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
using platform::Bitmap;
using platform::BitmapRef;
using platform::PixelFormat;
using wsximaging::WsxImage;

// Small pages: the fuzzer runs many of them a second.
constexpr std::size_t kWidth = 19;
constexpr std::size_t kHeight = 11;

BitmapRef draw(PixelFormat format, const std::function<std::uint8_t(std::size_t x, std::size_t y, int channel)>& value,
               platform::ColorSpaceRef space = nullptr)
{
    const std::size_t rowBytes = platform::minimalBytesPerRow(format, kWidth);
    auto pixels = std::make_shared<platform::PixelBuffer>(rowBytes * kHeight);
    const std::size_t bits = platform::bitsPerPixel(format);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x)
        {
            std::uint8_t* row = pixels->data() + y * rowBytes;
            if (bits == 1)
            {
                if (value(x, y, 0))
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            else
            {
                for (std::size_t channel = 0; channel < bits / 8; ++channel)
                    row[x * bits / 8 + channel] = value(x, y, static_cast<int>(channel));
            }
        }
    return Bitmap::create(kWidth, kHeight, format, rowBytes, std::move(pixels), std::move(space));
}

std::shared_ptr<WsxImage> grayPage()
{
    auto bitmap =
        draw(PixelFormat::Gray8, [](std::size_t x, std::size_t y, int) { return std::uint8_t(13 * x + 7 * y); });
    return std::make_shared<wsximaging::WsxImageImpl>(bitmap, FileTypeTiff, CompressionNone, false, 200, 200);
}

std::shared_ptr<WsxImage> colourPage(int compression = CompressionNone)
{
    auto bitmap = draw(PixelFormat::RGB24, [](std::size_t x, std::size_t y, int channel) {
        return std::uint8_t(channel == 0 ? 11 * x : channel == 1 ? 17 * y : (x ^ y) * 9);
    });
    return std::make_shared<wsximaging::WsxImageImpl>(bitmap, FileTypeTiff, compression, false, 300, 150);
}

std::shared_ptr<WsxImage> bitonalPage()
{
    auto bitmap =
        draw(PixelFormat::Gray1, [](std::size_t x, std::size_t y, int) { return std::uint8_t((x / 3 + y / 2) % 2); });
    return std::make_shared<wsximaging::WsxImageImpl>(bitmap, FileTypeTiff, CompressionCcittG4, true, 300, 300);
}

std::shared_ptr<WsxImage> palettePage()
{
    std::vector<platform::PaletteEntry> palette = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {250, 250, 10}, {0, 0, 0}};
    auto bitmap = draw(
        PixelFormat::Indexed8, [](std::size_t x, std::size_t y, int) { return std::uint8_t((x + y) % 5); },
        platform::ColorSpace::createIndexed(palette));
    return std::make_shared<wsximaging::WsxImageImpl>(bitmap, FileTypeTiff, CompressionLzw, false, 96, 96);
}

void writeImages(const std::filesystem::path& path, FileType fileType, Compression compression,
                 const std::vector<std::shared_ptr<WsxImage>>& pages)
{
    try
    {
        auto storage = wsximaging::WsxImageStorage::create(path.string(), fileType, pages.size());
        for (const auto& page : pages)
            storage->append(page, compression);
        storage->close();
    }
    catch (const std::exception& e)
    {
        // A pair the library does not write is simply no seed.
        std::fprintf(stderr, "no seed %s: %s\n", path.filename().c_str(), e.what());
        std::filesystem::remove(path);
    }
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

void writeImageSeeds(const std::filesystem::path& root)
{
    struct Seed
    {
        const char* target;
        const char* name;
        FileType fileType;
        Compression compression;
        std::vector<std::shared_ptr<WsxImage>> pages;
    };
    const std::vector<Seed> seeds = {
        {"tiff", "gray-lzw.tif", FileTypeTiff, CompressionLzw, {grayPage()}},
        {"tiff", "gray-none.tif", FileTypeTiff, CompressionNone, {grayPage()}},
        {"tiff", "rgb-lzw.tif", FileTypeTiff, CompressionLzw, {colourPage()}},
        {"tiff", "bitonal-g4.tif", FileTypeTiff, CompressionCcittG4, {bitonalPage()}},
        {"tiff", "bitonal-none.tif", FileTypeTiff, CompressionNone, {bitonalPage()}},
        {"tiff", "palette.tif", FileTypeTiff, CompressionDefault, {palettePage()}},
        {"tiff", "three-pages.tif", FileTypeTiff, CompressionDefault, {grayPage(), bitonalPage(), colourPage()}},
        {"jpeg", "gray.jpg", FileTypeJpeg, CompressionJpeg, {grayPage()}},
        {"jpeg", "rgb.jpg", FileTypeJpeg, CompressionJpeg, {colourPage()}},
        {"png", "gray.png", FileTypePng, CompressionNone, {grayPage()}},
        {"png", "rgb.png", FileTypePng, CompressionNone, {colourPage()}},
        {"png", "bitonal.png", FileTypePng, CompressionNone, {bitonalPage()}},
        {"png", "palette.png", FileTypePng, CompressionNone, {palettePage()}},
        {"jpeg2000", "gray.jp2", FileTypeJpeg2000, CompressionJpeg2000, {grayPage()}},
        {"jpeg2000", "rgb.jp2", FileTypeJpeg2000, CompressionJpeg2000, {colourPage()}},
        {"bmp", "gray.bmp", FileTypeBmp, CompressionNone, {grayPage()}},
        {"bmp", "rgb.bmp", FileTypeBmp, CompressionNone, {colourPage()}},
        {"bmp", "bitonal.bmp", FileTypeBmp, CompressionNone, {bitonalPage()}},
        {"bmp", "palette.bmp", FileTypeBmp, CompressionNone, {palettePage()}},
        {"gif", "gray.gif", FileTypeGif, CompressionLzw, {grayPage()}},
        {"gif", "palette.gif", FileTypeGif, CompressionLzw, {palettePage()}},
        {"gif", "two-frames.gif", FileTypeGif, CompressionLzw, {palettePage(), bitonalPage()}},
        {"pdf", "gray.pdf", FileTypePdf, CompressionNone, {grayPage()}},
        {"pdf", "rgb-jpeg.pdf", FileTypePdf, CompressionNone, {colourPage(CompressionJpeg)}},
        {"pdf", "bitonal.pdf", FileTypePdf, CompressionNone, {bitonalPage()}},
        {"pdf", "two-pages.pdf", FileTypePdf, CompressionNone, {palettePage(), bitonalPage()}},
    };
    for (const auto& seed : seeds)
    {
        const auto folder = root / seed.target;
        std::filesystem::create_directories(folder);
        writeImages(folder / seed.name, seed.fileType, seed.compression, seed.pages);
    }
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A one-page PDF showing one image XObject whose stream holds `data` under
/// `filter`: the filters our writer never uses, fed with bytes of another
/// codec, as a hostile page would send them.
std::string pdfWithImage(const std::string& filter, const std::string& colourSpace, const std::string& data)
{
    const std::string content = "q " + std::to_string(kWidth) + " 0 0 " + std::to_string(kHeight) + " 0 0 cm /Im0 Do Q";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
            "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " + std::to_string(kHeight) +
            " /ColorSpace " + colourSpace + " /BitsPerComponent 8 /Filter /" + filter + " /Length " +
            std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
    };
    return pdfOf(objects);
}

/// A one-strip, uncompressed grey TIFF of `bits` (2 or 4) bits a sample,
/// which the library reads but never writes.
std::string packedGrayTiff(int bits)
{
    const std::size_t rowBytes = (kWidth * bits + 7) / 8;
    std::string pixels;
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t i = 0; i < rowBytes; ++i)
            pixels += static_cast<char>((i * 37 + y * 11) & 0xff);
    auto u16 = [](unsigned value) { return std::string{char(value & 0xff), char(value >> 8)}; };
    auto u32 = [](std::uint32_t value) {
        return std::string{char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                           char(value >> 24)};
    };
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        return u16(tag) + u16(type) + u32(1) + (type == 3 ? u16(value) + u16(0) : u32(value));
    };
    const std::uint32_t dataOffset = 8;
    const std::uint32_t directoryOffset = dataOffset + static_cast<std::uint32_t>(pixels.size());
    std::string tiff = "II*" + std::string(1, '\0') + u32(directoryOffset) + pixels;
    tiff += u16(8);
    tiff += entry(256, 3, kWidth);                                    // ImageWidth
    tiff += entry(257, 3, kHeight);                                   // ImageLength
    tiff += entry(258, 3, static_cast<std::uint32_t>(bits));          // BitsPerSample
    tiff += entry(259, 3, 1);                                         // no compression
    tiff += entry(262, 3, 1);                                         // BlackIsZero
    tiff += entry(273, 4, dataOffset);                                // StripOffsets
    tiff += entry(278, 3, kHeight);                                   // RowsPerStrip
    tiff += entry(279, 4, static_cast<std::uint32_t>(pixels.size())); // StripByteCounts
    tiff += u32(0);
    return tiff;
}

/// A progressive grey JPEG, written with libjpeg directly: the library's own
/// writer makes baseline files only.
std::string progressiveJpeg()
{
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = kWidth;
    compressor.image_height = kHeight;
    compressor.input_components = 1;
    compressor.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&compressor);
    jpeg_simple_progression(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<JSAMPLE> row(kWidth);
    while (compressor.next_scanline < compressor.image_height)
    {
        for (std::size_t x = 0; x < kWidth; ++x)
            row[x] = static_cast<JSAMPLE>(13 * x + 7 * compressor.next_scanline);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return jpeg;
}

std::string dataUrlOf(const std::filesystem::path& file, const std::string& mediaType)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "data:" + mediaType + ";base64," + utility::conversions::to_base64(bytes);
}

/// Layouts the library reads but its writers never produce.
void writeHandMadeImageSeeds(const std::filesystem::path& root)
{
    writeText(root / "tiff" / "gray-2bit.tif", packedGrayTiff(2));
    writeText(root / "tiff" / "gray-4bit.tif", packedGrayTiff(4));
    writeText(root / "jpeg" / "progressive.jpg", progressiveJpeg());
}

void writePdfFilterSeeds(const std::filesystem::path& root)
{
    const auto pdf = root / "pdf";
    writeText(pdf / "jpx.pdf", pdfWithImage("JPXDecode", "/DeviceGray", readFile(root / "jpeg2000" / "gray.jp2")));
    writeText(pdf / "jbig2-holding-jpeg.pdf",
              pdfWithImage("JBIG2Decode", "/DeviceGray", readFile(root / "jpeg" / "gray.jpg")));
    writeText(pdf / "dct.pdf", pdfWithImage("DCTDecode", "/DeviceRGB", readFile(root / "jpeg" / "rgb.jpg")));
}

void writeTextSeeds(const std::filesystem::path& root)
{
    const auto pngUrl = dataUrlOf(root / "png" / "gray.png", "image/png");
    const auto tiffUrl = dataUrlOf(root / "tiff" / "bitonal-g4.tif", "image/tiff");

    const auto dataUrl = root / "dataurl";
    std::filesystem::create_directories(dataUrl);
    writeText(dataUrl / "png", pngUrl);
    writeText(dataUrl / "tiff", tiffUrl);
    writeText(dataUrl / "plain", "data:text/plain;charset=utf-8;base64,SGVsbG8=");
    writeText(dataUrl / "no-marker", "aGVsbG8gd29ybGQ=");

    const auto json = root / "json";
    std::filesystem::create_directories(json);
    writeText(json / "import", "{\"FileData\":\"" + pngUrl + "\",\"PageSplitting\":true}");
    writeText(json / "import-no-split", "{\"FileData\":\"data:image/tiff;base64,SUkqAA==\"}");
    writeText(json / "clone", "{\"Source\":\"I_0\",\"JobID\":\"0123456789abcdef0123456789abcdef_1\"}");
    writeText(json / "filters",
              "{\"ImageOutput\":{\"FileType\":720896,\"Compression\":\"6\"},\"Filters\":["
              "{\"Name\":\"transformation\",\"Properties\":[{\"Name\":\"rotation\",\"Value\":\"1\"},"
              "{\"Name\":\"width\",\"Value\":300}]},{\"Name\":\"colortransformation\",\"Properties\":null}]}");

    const auto query = root / "query";
    std::filesystem::create_directories(query);
    const std::string session = "0123456789abcdef0123456789abcdef";
    writeText(query / "getstatus", "/scanservice/v1/getstatus?session=" + session + "&tokenid=t1&method=cb");
    writeText(query / "image",
              "/scanservice/v1/image?session=" + session +
                  "&imageid=I_0&filetype=720896&compression=6&converttobinary=true&rotation=1&brightness=10"
                  "&contrast=-5&width=100&height=200\nhttps://app.example:8443/scan/page.html?x=1");
    writeText(query / "resource", "/scanservice/v1/" + session + "/" + session +
                                      "_1/I_0?filetype=1245184\n\n"
                                      "http://portal.example");
    writeText(query / "datastring",
              "/scanservice/v1/getimagedatastring?session=" + session + "&imageid=I_0&offset=0&size=4096&encoding=1");
    writeText(query / "settings", "/scanservice/v1/setscannersettings?session=" + session +
                                      "&option=1&settings=_StateVer%3D2.0%2B5940%3D4%2B;method=a.b");

    writeText(query / "json-body", "/scanservice/v1/" + session +
                                       "\n\n\napplication/json; charset=utf-8\n"
                                       "{\"Source\":\"I_0\",\"JobID\":\"x_1\"}");

    // Requests as they arrive on a connection; the first byte sets the size
    // of the pieces they arrive in.
    const auto http = root / "http";
    std::filesystem::create_directories(http);
    writeText(http / "pipelined", std::string(1, '\x07') + "GET /scanservice/v1/getstatus?session=" + session +
                                      " HTTP/1.1\r\nHost: a\r\n"
                                      "Access-Control-Request-Headers: content-type\r\n\r\n"
                                      "GET /scanservice/v1/getstatus HTTP/1.1\r\nHost: a\r\n\r\n");
    writeText(http / "chunked", std::string(1, '\x03') + "POST /scanservice/v1/" + session +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:49732\r\n"
                                    "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
                                    "4;ext=1\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\nX-Trailer: t\r\n\r\n");
    writeText(http / "length", std::string(1, '\xff') +
                                   "\r\nPOST http://127.0.0.1/scanservice/v1/createimportjob HTTP/1.0\r\n"
                                   "Content-Length: 2\r\nConnection: keep-alive\r\n\r\n{}");

    const auto settings = root / "settings";
    std::filesystem::create_directories(settings);
    writeText(settings / "full", "_StateVer=2.0+_DriverName=WsxForMac+5940=4+1294=US Letter+282=300/1+282=300/1+");
    writeText(settings / "chunks", "_StateVer=2.0+5940=4+\n1294=A4+282=150/1+");
    writeText(settings / "single", "1300=1");
}
} // namespace

// Seeds of the Group 4 check: width and rows (two bytes each, less one),
// then libtiff's Group 4 data of a page.
void writeGroup4Seeds(const std::filesystem::path& root)
{
    const auto folder = root / "group4";
    std::filesystem::create_directories(folder);
    const struct
    {
        const char* name;
        std::size_t width, height;
        std::function<bool(std::size_t, std::size_t)> black;
    } pages[] = {
        {"stripes.g4", 61, 23, [](std::size_t x, std::size_t y) { return (x + y / 3) % 9 < 3; }},
        {"blocks.g4", 300, 40, [](std::size_t x, std::size_t y) { return (x / 70 + y / 10) % 2 == 1; }},
        {"dots.g4", 17, 9, [](std::size_t x, std::size_t y) { return (x * 5 + y * 3) % 7 == 0; }},
    };
    for (const auto& page : pages)
    {
        const std::size_t rowBytes = (page.width + 7) / 8;
        std::vector<std::uint8_t> bits(rowBytes * page.height, 0);
        for (std::size_t y = 0; y < page.height; ++y)
            for (std::size_t x = 0; x < page.width; ++x)
                if (page.black(x, y))
                    bits[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        const std::vector<std::uint8_t> coded = platform::encodeGroup4(bits.data(), rowBytes, page.width, page.height);
        std::string seed = {static_cast<char>((page.width - 1) & 0xFF), static_cast<char>((page.width - 1) >> 8),
                            static_cast<char>(page.height - 1), 0};
        seed.append(coded.begin(), coded.end());
        writeText(folder / page.name, seed);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    writeImageSeeds(root);
    writeHandMadeImageSeeds(root);
    writePdfFilterSeeds(root);
    writeTextSeeds(root);
    writeGroup4Seeds(root);
    return 0;
}
