// The files the storage writes, as the standard tools see them: libtiff's
// tiffinfo, poppler's pdfimages, qpdf, openjp2's opj_dump, and the netpbm
// decoders, whose pixels must equal ours.
#include "tests/WsxImaging/Fixtures.h"

#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <sstream>

using namespace wsximaging;
using fixtures::TempDir;

namespace
{
std::string write(const TempDir& dir, const std::string& name, FileType type, Compression compression,
                  const std::vector<platform::BitmapRef>& pages, int xdpi = 300, int ydpi = 200)
{
    const std::string path = dir.file(name);
    auto storage = WsxImageStorage::create(path, type, pages.size());
    for (const auto& page : pages)
        storage->append(std::make_shared<WsxImageImpl>(page, 0, 0, false, xdpi, ydpi), compression);
    storage->close();
    return path;
}

// Pixels of a netpbm file (P4, P5 or P6) as RGBA.
std::vector<std::uint8_t> rgbaOfNetpbm(const std::string& path, std::size_t& width, std::size_t& height)
{
    const std::vector<std::uint8_t> bytes = fixtures::readFile(path);
    std::size_t at = 0;
    const auto token = [&]() {
        while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#'))
        {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
        std::string t;
        while (at < bytes.size() && !std::isspace(bytes[at]))
            t += static_cast<char>(bytes[at++]);
        return t;
    };
    const std::string magic = token();
    width = std::stoul(token());
    height = std::stoul(token());
    if (magic != "P4")
        token(); // maximum value
    ++at;        // one white space before the raster
    std::vector<std::uint8_t> rgba;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
        {
            std::uint8_t r, g, b;
            if (magic == "P4")
                r = g = b = (bytes[at + y * ((width + 7) / 8) + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
            else if (magic == "P5")
                r = g = b = bytes[at + y * width + x];
            else
                r = bytes[at + 3 * (y * width + x)], g = bytes[at + 3 * (y * width + x) + 1],
                b = bytes[at + 3 * (y * width + x) + 2];
            rgba.insert(rgba.end(), {r, g, b, 255});
        }
    return rgba;
}
} // namespace

TEST(Interop, TiffAsLibtiffToolsSeeIt)
{
    TempDir dir;
    const std::string path = write(dir, "a.tif", FileTypeTiff, CompressionDefault,
                                   {fixtures::bitonalChecker(), fixtures::grayRamp(), fixtures::indexedPattern()});
    const std::string info = fixtures::runTool("tiffinfo " + path);
    std::istringstream lines(info);
    std::size_t directories = 0;
    for (std::string line; std::getline(lines, line);)
        directories += line.rfind("TIFF Directory at offset", 0) == 0;
    EXPECT_EQ(directories, 3u);
    EXPECT_NE(info.find("Compression Scheme: CCITT Group 4"), std::string::npos);
    EXPECT_NE(info.find("Photometric Interpretation: min-is-white"), std::string::npos);
    EXPECT_NE(info.find("Photometric Interpretation: palette color (RGB from colormap)"), std::string::npos);
    EXPECT_NE(info.find("Resolution: 300, 200 pixels/inch"), std::string::npos);
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
}

TEST(Interop, PdfAsPopplerAndQpdfSeeIt)
{
    TempDir dir;
    const std::string path = write(dir, "a.pdf", FileTypePdf, CompressionDefault,
                                   {fixtures::bitonalChecker(50, 40), fixtures::grayRamp(), fixtures::rgbPattern()});
    EXPECT_NE(fixtures::runTool("qpdf --check " + path).find("No syntax or stream encoding errors found"),
              std::string::npos);
    const std::string list = fixtures::runTool("pdfimages -list " + path);
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
    std::istringstream lines(list);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream fields(line);
        std::vector<std::string> row{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (row.size() >= 14 && std::isdigit(static_cast<unsigned char>(row[0][0])))
            rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 3u) << list;
    const char* expected[3][7] = {{"1", "50", "40", "gray", "1", "ccitt", "300"},
                                  {"2", "37", "23", "gray", "8", "image", "300"},
                                  {"3", "37", "23", "rgb", "8", "image", "300"}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(rows[i][0], expected[i][0]);
        EXPECT_EQ(rows[i][3], expected[i][1]);
        EXPECT_EQ(rows[i][4], expected[i][2]);
        EXPECT_EQ(rows[i][5], expected[i][3]);
        EXPECT_EQ(rows[i][7], expected[i][4]);
        EXPECT_EQ(rows[i][8], expected[i][5]);
        EXPECT_EQ(rows[i][12], expected[i][6]);
        EXPECT_EQ(rows[i][13], "200");
    }
}

TEST(Interop, Jpeg2000AsOpenjpegSeesIt)
{
    TempDir dir;
    const std::string path = write(dir, "a.jp2", FileTypeJpeg2000, CompressionDefault, {fixtures::rgbPattern()});
    const std::string dump = fixtures::runTool("opj_dump -i " + path);
    EXPECT_NE(dump.find("x1=37, y1=23"), std::string::npos) << dump;
    EXPECT_NE(dump.find("numcomps=3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("qmfbid=1"), std::string::npos) << dump; // reversible 5/3: lossless
}

TEST(Interop, NetpbmDecodersSeeOurPixels)
{
    TempDir dir;
    struct Case
    {
        FileType type;
        const char* decoder;
        platform::BitmapRef image;
        int tolerance;
    };
    const Case cases[] = {
        {FileTypeGif, "giftopnm", fixtures::indexedPattern(), 0},
        {FileTypeGif, "giftopnm", fixtures::grayRamp(), 0},
        {FileTypePng, "pngtopnm", fixtures::rgbPattern(), 0},
        {FileTypePng, "pngtopnm", fixtures::bitonalChecker(), 0},
        {FileTypeBmp, "bmptopnm", fixtures::rgbPattern(), 0},
        {FileTypeBmp, "bmptopnm", fixtures::bitonalChecker(), 0},
        {FileTypeBmp, "bmptopnm", fixtures::indexedPattern(), 0},
        {FileTypeJpeg, "jpegtopnm", fixtures::rgbPattern(), 6},
        {FileTypeTiff, "tifftopnm", fixtures::rgbPattern(), 0},
    };
    for (const Case& c : cases)
    {
        const std::string path = write(dir, "a", c.type, CompressionDefault, {c.image});
        fixtures::runTool(std::string(c.decoder) + " " + path + " > " + dir.file("a.pnm"));
        std::size_t width = 0, height = 0;
        const std::vector<std::uint8_t> theirs = rgbaOfNetpbm(dir.file("a.pnm"), width, height);
        ASSERT_EQ(width, c.image->getWidth()) << c.decoder;
        ASSERT_EQ(height, c.image->getHeight()) << c.decoder;
        const std::vector<std::uint8_t> ours = fixtures::rgbaOf(*c.image);
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
        EXPECT_LE(worst, c.tolerance) << c.decoder;
    }
}
