// What the barcode filter reaches on pages and photographs made by other
// tools: pages of zint symbols at 300 and 150 dpi, plain, light-on-dark,
// turned and JPEG-compressed, where it reads every placed symbol zbar reads;
// and "photographs" (a symbol on a label pasted on a textured or graded
// ground, bent in perspective, blurred, noisy, small), where it reads every
// symbol one plain ZXing read of the same grey pixels reads.
#include "Platform/Imaging/Graphics/Bitmap.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "tests/WsxImaging/Filters/TestImages.h"
#include "tests/support/PgmFile.h"
#include "tests/support/PlainZxingRead.h"
#include "tests/support/TempDir.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace wsximaging;

namespace
{
// Runs a shell command; throws when it fails.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Width and height from a PNG file's header.
std::pair<int, int> pngSize(const std::string& path)
{
    const std::string header = readFile(path).substr(0, 24);
    if (header.size() < 24 || header.compare(12, 4, "IHDR") != 0)
        throw std::runtime_error("not a PNG file: " + path);
    auto number = [&header](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value * 256 + static_cast<unsigned char>(header[i]);
        return value;
    };
    return {number(16), number(20)};
}

// The texts zbar reads on a page file (its exit status 4: none).
std::set<std::string> zbarTexts(const std::string& path, const TempDir& dir)
{
    const std::string out = dir.file("zbar.txt");
    const int status = std::system(("zbarimg -q --raw " + quoted(path) + " > " + out + " 2>/dev/null").c_str());
    if (status != 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 4))
        throw std::runtime_error("zbarimg failed on " + path);
    std::set<std::string> texts;
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);)
        texts.insert(line);
    return texts;
}

// The filter's results (all symbologies) as "type text".
std::set<std::string> filterReads(const platform::BitmapRef& bitmap)
{
    BarcodeDetectionImageFilter filter("barcodes");
    WsxImageFilter::Results results;
    filter.run(testimages::image(bitmap), results);
    std::istringstream json("{\"r\": " + results["barcodes"] + "}");
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(json, tree);
    std::set<std::string> reads;
    for (const auto& item : tree.get_child("r"))
        reads.insert(item.second.get<std::string>("Type") + " " + item.second.get<std::string>("Text"));
    return reads;
}

struct ZintSymbol
{
    std::string zintType, data;
    std::string read;     // the filter's "type text"
    std::string zbarText; // what zbar reads (EAN-13 for UPC-A, Codabar with its start and stop)
};

const std::vector<ZintSymbol>& pageSymbols()
{
    static const std::vector<ZintSymbol> symbols = {
        {"CODE128", "WSX-128-0042", "15 WSX-128-0042", "WSX-128-0042"},
        {"CODE39", "CODE39 A1", "3 CODE39 A1", "CODE39 A1"},
        {"EANX", "978020137962", "2 9780201379624", "9780201379624"},
        {"UPCA", "03600029145", "18 036000291452", "0036000291452"},
        {"C25INTER", "12345678901234", "4 12345678901234", "12345678901234"},
        {"CODE93", "C93-TEST", "14 C93-TEST", "C93-TEST"},
        {"CODABAR", "A123456B", "12 123456", "A123456B"},
        {"QRCODE", "https://example.test/q?id=7", "40 https://example.test/q?id=7", "https://example.test/q?id=7"},
        {"DATAMATRIX", "DM-PAGE-77", "38 DM-PAGE-77", "DM-PAGE-77"},
        {"PDF417", "PDF417 line 1234", "31 PDF417 line 1234", "PDF417 line 1234"},
        {"AZTEC", "AZTEC-9", "37 AZTEC-9", "AZTEC-9"},
    };
    return symbols;
}

bool isLinear(const std::string& zintType)
{
    return zintType != "QRCODE" && zintType != "DATAMATRIX" && zintType != "PDF417" && zintType != "AZTEC";
}

// Pages of every symbol, drawn with zint three pixels a module (300 dpi,
// 10 mil) and laid out with ImageMagick.
class ZintPages : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Dir = new TempDir;
        for (bool inverted : {false, true})
        {
            // Light-on-dark symbols carry their own dark quiet zone, as printed labels do.
            std::string page = "convert -size 1240x1250 xc:white";
            int x = 60, y = 60, rowHeight = 0;
            for (std::size_t i = 0; i < pageSymbols().size(); ++i)
            {
                const ZintSymbol& s = pageSymbols()[i];
                const std::string png = s_Dir->file("s" + std::to_string(i) + (inverted ? "i" : "") + ".png");
                run("zint -b " + s.zintType + " -d " + quoted(s.data) + " --scale 1.5" +
                    (isLinear(s.zintType) ? " --height 40" : "") + (inverted ? " -r --quietzones" : "") + " -o " + png +
                    " > /dev/null");
                const auto [w, h] = pngSize(png);
                if (x + w > 1180)
                    x = 60, y += rowHeight + 60, rowHeight = 0;
                page += " " + png + " -geometry +" + std::to_string(x) + "+" + std::to_string(y) + " -composite";
                x += w + 80, rowHeight = std::max(rowHeight, h);
            }
            run(page + " -colorspace Gray -depth 8 " + s_Dir->file(inverted ? "inverted.pgm" : "plain.pgm"));
        }
    }
    static void TearDownTestSuite()
    {
        delete s_Dir;
        s_Dir = nullptr;
    }
    static TempDir* s_Dir;
};
TempDir* ZintPages::s_Dir = nullptr;
} // namespace

TEST_F(ZintPages, EverySymbolZbarReadsIsRead)
{
    struct Case
    {
        const char* name;
        bool inverted;
        int dpi;
        const char* transform; // ImageMagick options
        int jpegQuality;       // 0: none
    } cases[] = {
        {"300", false, 300, "", 0},
        {"150", false, 150, "", 0},
        {"300-inverted", true, 300, "", 0},
        {"150-inverted", true, 150, "", 0},
        {"300-turned-5", false, 300, "-background white -rotate 5", 0},
        {"150-turned-5", false, 150, "-background white -rotate 5", 0},
        {"300-turned-90", false, 300, "-rotate 90", 0},
        {"150-turned-90", false, 150, "-rotate 90", 0},
        {"300-jpeg-40", false, 300, "", 40},
        {"150-jpeg-40", false, 150, "", 40},
    };
    std::size_t expectedTotal = 0, linearAt150 = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string source = s_Dir->file(c.inverted ? "inverted.pgm" : "plain.pgm");
        const std::string page = s_Dir->file(std::string(c.name) + ".pgm");
        std::string options = c.transform;
        if (c.dpi == 150)
            options += " -resize 50%";
        if (c.jpegQuality)
        {
            const std::string jpeg = s_Dir->file(std::string(c.name) + ".jpg");
            run("convert " + source + " " + options + " -quality " + std::to_string(c.jpegQuality) + " " + jpeg);
            run("convert " + jpeg + " -colorspace Gray -depth 8 " + page);
        }
        else
        {
            run("convert " + source + " " + options + " -colorspace Gray -depth 8 " + page);
        }
        // zbar reads no light-on-dark symbol: it is asked about the negative.
        std::string zbarPage = page;
        if (c.inverted)
        {
            zbarPage = s_Dir->file(std::string(c.name) + "-negative.pgm");
            run("convert " + page + " -negate " + zbarPage);
        }
        const std::set<std::string> zbar = zbarTexts(zbarPage, *s_Dir);
        const std::set<std::string> found = filterReads(testsupport::readPgm(page));

        std::set<std::string> placed;
        for (const ZintSymbol& s : pageSymbols())
        {
            placed.insert(s.read);
            if (!zbar.count(s.zbarText))
                continue;
            ++expectedTotal;
            linearAt150 += c.dpi == 150 && isLinear(s.zintType);
            EXPECT_TRUE(found.count(s.read)) << s.read;
        }
        // And nothing is read that is not on the page.
        for (const std::string& read : found)
        {
            EXPECT_TRUE(placed.count(read)) << "not placed: " << read;
        }
    }
    // zbar must have read enough for the comparison to mean something: every
    // linear symbol on most 150 dpi pages among them.
    EXPECT_GE(expectedTotal, 60u);
    EXPECT_GE(linearAt150, 28u);
}

TEST(BarcodePhotographs, FilterReadsWhatOnePlainZxingReadReads)
{
    struct Case
    {
        const char* name;
        const char* zintType;
        const char* data;
        const char* scale;
        int width, height;
        const char* ground; // ImageMagick canvas
        int x, y;           // where the label goes
        const char* damage; // ImageMagick options
        bool jpeg;
    } cases[] = {
        {"qr-perspective", "QRCODE", "https://example.test/photo/1", "2", 640, 480, "plasma:grey35-grey75", 220, 120,
         "-distort Perspective '0,0 30,20 640,0 600,40 0,480 10,460 640,480 630,470' -blur 0x1 -attenuate 0.6 "
         "+noise Gaussian",
         false},
        {"qr-dark-ground", "QRCODE", "DARK-GROUND-QR-7", "3", 900, 700, "gradient:grey10-grey30", 330, 220,
         "-blur 0x1.2 -attenuate 0.4 +noise Gaussian", false},
        {"datamatrix-turned", "DATAMATRIX", "DM-PHOTO-42", "3", 480, 360, "plasma:grey40-grey80", 170, 110,
         "-background grey50 -rotate 17 -gravity center -extent 480x360 -blur 0x0.8", false},
        {"pdf417-perspective", "PDF417", "PDF417 photo sample", "2", 800, 600, "gradient:grey60-grey85", 150, 220,
         "-distort Perspective '0,0 40,10 800,0 760,60 0,600 0,580 800,600 780,560' -blur 0x1", false},
        {"ean13-blurred", "EANX", "978020137962", "2", 640, 480, "plasma:grey45-grey85", 140, 150,
         "-blur 0x1.6 -attenuate 0.5 +noise Gaussian", false},
        // Read only on a reduced copy.
        {"ean13-large-blurred", "EANX", "978020137962", "3", 1200, 900, "plasma:grey45-grey85", 400, 300,
         "-blur 0x3.5 -attenuate 0.4 +noise Gaussian", false},
        {"code128-small", "CODE128", "SMALL-128", "1", 1024, 768, "plasma:grey40-grey80", 600, 500,
         "-attenuate 0.5 +noise Gaussian", false},
        {"aztec-low-resolution", "AZTEC", "AZTEC-LOWRES", "2", 640, 480, "gradient:grey50-grey80", 240, 160,
         "-resize 320x240 -blur 0x0.5", false},
        {"upca-jpeg", "UPCA", "03600029145", "2", 640, 480, "plasma:grey40-grey80", 160, 140,
         "-distort Perspective '0,0 20,0 640,0 620,30 0,480 0,480 640,480 640,450'", true},
        {"code39-dark-ground", "CODE39", "PHOTO39", "3", 1000, 750, "gradient:grey5-grey25", 150, 300,
         "-blur 0x1.5 -attenuate 0.3 +noise Gaussian", false},
    };
    TempDir dir;
    std::size_t plainReads = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string symbol = dir.file(std::string(c.name) + ".png");
        const std::string photo = dir.file(std::string(c.name) + ".pgm");
        // Linear symbols get their quiet zones: the white label around them is narrow.
        run(std::string("zint -b ") + c.zintType + " -d " + quoted(c.data) + " --scale " + c.scale +
            (isLinear(c.zintType) ? " --quietzones" : "") + " -o " + symbol + " > /dev/null");
        const std::string picture = "convert -size " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    " -seed 11 " + c.ground + " \\( " + symbol +
                                    " -bordercolor white -border 12 \\) -geometry +" + std::to_string(c.x) + "+" +
                                    std::to_string(c.y) + " -composite " + c.damage;
        if (c.jpeg)
        {
            const std::string jpeg = dir.file(std::string(c.name) + ".jpg");
            run(picture + " -quality 40 " + jpeg);
            run("convert " + jpeg + " -colorspace Gray -depth 8 " + photo);
        }
        else
        {
            run(picture + " -colorspace Gray -depth 8 " + photo);
        }
        const platform::BitmapRef bitmap = testsupport::readPgm(photo);
        const testsupport::PlainRead plain = testsupport::plainZxingRead(
            bitmap->getRow(0), int(bitmap->getWidth()), int(bitmap->getHeight()), int(bitmap->getBytesPerRow()));
        std::set<std::string> foundTexts;
        for (const std::string& read : filterReads(bitmap))
            foundTexts.insert(read.substr(read.find(' ') + 1));
        for (const auto& [format, text] : plain.symbols)
        {
            EXPECT_TRUE(foundTexts.count(text)) << format << " " << text << " read by plain ZXing only";
        }
        plainReads += plain.symbols.size();
        // Every photograph here is readable.
        EXPECT_EQ(foundTexts.size(), 1u);
    }
    // The plain read must reach most of them for the comparison to count.
    EXPECT_GE(plainReads, 6u);
}
