// The cleanup chain deskew, despeckle, overscanremoval, autocrop, run as the
// image processor runs a POSTed filter request (the request's JSON read into
// filter settings, the filters built from the library's catalog and run in
// order on the page), beside Debian's unpaper with the same stages on the
// same page in the same run (its black, blur and grey filters off).
//
// The page, drawn in code: an A4 scan at 300 dpi (2480 x 3508, bitonal) of
// a sheet a little smaller than the scan area, laid 1.5 degrees askew on the
// scanner's black background, so that a black border runs round it; on the
// sheet 70 lines of text-like strokes, and 3000 specks of 1 to 3 pixels kept
// apart from the ink (fixed seed). unpaper reads the page as a PBM file
// written once into a temporary folder and writes its result beside it,
// overwriting it each round; its time is the whole program's, start-up and
// file reading and writing included, as a user calling it would see it.
// Each benchmark checks its result once.
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxService/DTO/FilterSettings.h"
#include "WsxService/Tasks/ImageProcessor.h"

#include "bench/RunProgram.h"

#include <benchmark/benchmark.h>
#include <cpprest/json.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 2480, kHeight = 3508;           // the scan area: A4 at 300 dpi
constexpr int kSheetWidth = 2380, kSheetHeight = 3400; // the sheet on it
constexpr double kSkewDegrees = 1.5;                   // clockwise
constexpr int kLines = 70, kSpecks = 3000;
// A black run longer than this is border, not text: the strokes are at most
// 30 pixels long either way.
constexpr int kLongestTextRun = 200;
// The border removal whitens the border along its ragged inner edge before
// the cut, so no line of it may stay along the edges.
constexpr int kMostFringe = 0;

// The request body a web page POSTs to run the chain with default settings.
const char* const kChainRequest = R"({"ImageOutput": {"FileType": 0, "Compression": 0},
    "Filters": [{"Name": "deskew", "Properties": null},
                {"Name": "despeckle", "Properties": null},
                {"Name": "overscanremoval", "Properties": null},
                {"Name": "autocrop", "Properties": null}]})";

/// Black pixels of a width x height page, one byte each (1 black).
struct Page
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> black;

    Page(int w, int h) : width(w), height(h), black(std::size_t(w) * std::size_t(h), 0) {}
    std::uint8_t& at(int x, int y) { return black[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    std::uint8_t at(int x, int y) const { return black[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    void fill(int x0, int y0, int x1, int y1)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                at(x, y) = 1;
    }
};

/// The sheet, straight: lines of glyph-like strokes with a few word gaps.
Page drawSheet(std::mt19937& random)
{
    Page sheet(kSheetWidth, kSheetHeight);
    for (int line = 0; line < kLines; ++line)
    {
        const int top = 150 + line * 45;
        for (int x = 200; x < kSheetWidth - 200;)
        {
            const int glyph = 10 + int(random() % 18);
            sheet.fill(x, top, x + 3, top + 30);
            sheet.fill(x, top + 14, x + glyph, top + 17);
            if (random() % 2)
                sheet.fill(x + glyph - 3, top + int(random() % 2) * 10, x + glyph, top + 30);
            x += glyph + 4 + ((random() % 7 == 0) ? 18 : 0);
        }
    }
    return sheet;
}

struct Scan
{
    Page page{kWidth, kHeight};
    long textInk = 0; // black pixels of the sheet's text as scanned
};

/// The sheet turned clockwise about the scan area's centre (nearest
/// neighbour), black all round it, then the specks.
Scan drawScan()
{
    std::mt19937 random(42);
    const Page sheet = drawSheet(random);
    Scan scan;
    const double radians = kSkewDegrees * M_PI / 180.0, c = std::cos(radians), s = std::sin(radians);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            // Back from the scan to the sheet: a counter-clockwise turn.
            const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
            const int sx = int(std::lround(dx * c + dy * s + kSheetWidth / 2.0));
            const int sy = int(std::lround(-dx * s + dy * c + kSheetHeight / 2.0));
            const bool onSheet = sx >= 0 && sx < kSheetWidth && sy >= 0 && sy < kSheetHeight;
            scan.page.at(x, y) = onSheet ? sheet.at(sx, sy) : 1;
            scan.textInk += onSheet && sheet.at(sx, sy);
        }
    // Specks well inside the sheet, at least 3 pixels from any ink, so that
    // each is an object of its own.
    for (int placed = 0; placed < kSpecks;)
    {
        const int size = 1 + int(random() % 3);
        const int x = 200 + int(random() % (kWidth - 400));
        const int y = 200 + int(random() % (kHeight - 400));
        bool clear = true;
        for (int yy = y - 3; yy < y + size + 3 && clear; ++yy)
            for (int xx = x - 3; xx < x + size + 3 && clear; ++xx)
                clear = !scan.page.at(xx, yy);
        if (!clear)
            continue;
        scan.page.fill(x, y, x + size, y + size);
        ++placed;
    }
    return scan;
}

const Scan& scan()
{
    static const Scan drawn = drawScan();
    return drawn;
}

/// The scan as the library holds a decoded bitonal page: 1 bit a pixel,
/// set bit white, 300 dpi.
std::shared_ptr<wsximaging::WsxImage> libraryPage()
{
    const Page& page = scan().page;
    const std::size_t rowBytes = (std::size_t(kWidth) + 7) / 8;
    auto pixels = std::make_shared<platform::PixelBuffer>(rowBytes * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (!page.at(x, y))
                (*pixels)[std::size_t(y) * rowBytes + std::size_t(x) / 8] |= std::uint8_t(0x80 >> (x % 8));
    return std::make_shared<wsximaging::WsxImageImpl>(
        platform::Bitmap::create(kWidth, kHeight, platform::PixelFormat::Gray1, rowBytes, pixels), 0, 0, true, 300,
        300);
}

/// The longest black run along any row or column of the part of a grey page
/// (0 black) that lies `inset` pixels or more inside its edges.
int longestBlackRun(const std::vector<std::uint8_t>& grey, int width, int height, int inset)
{
    int longest = 0;
    for (int y = inset; y < height - inset; ++y)
        for (int x = inset, run = 0; x < width - inset; ++x)
            longest = std::max(longest, run = grey[std::size_t(y) * width + x] == 0 ? run + 1 : 0);
    for (int x = inset; x < width - inset; ++x)
        for (int y = inset, run = 0; y < height - inset; ++y)
            longest = std::max(longest, run = grey[std::size_t(y) * width + x] == 0 ? run + 1 : 0);
    return longest;
}

/// How many lines in from the page's edges black runs of border length
/// reach: the border's fringe that the crop left.
int borderFringe(const std::vector<std::uint8_t>& grey, int width, int height)
{
    int inset = 0;
    while (inset < std::min(width, height) / 2 && longestBlackRun(grey, width, height, inset) > kLongestTextRun)
        ++inset;
    return inset;
}

/// The skew of a grey page (0 black) in degrees, by Leptonica's pixFindSkew
/// (a measure of its own, not the engine's).
double measuredSkew(const std::vector<std::uint8_t>& grey, int width, int height)
{
    PIX* pix = pixCreate(width, height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (grey[std::size_t(y) * std::size_t(width) + std::size_t(x)] == 0)
                pixSetPixel(pix, x, y, 1);
    l_float32 angle = 0, confidence = 0;
    const bool found = pixFindSkew(pix, &angle, &confidence) == 0;
    pixDestroy(&pix);
    if (!found)
        throw std::runtime_error("pixFindSkew could not measure the page");
    return angle;
}

/// Black pixels of a grey page (0 black) more than `inset` pixels inside its
/// edges.
long inkInside(const std::vector<std::uint8_t>& grey, int width, int height, int inset)
{
    long ink = 0;
    for (int y = inset; y < height - inset; ++y)
        ink += long(std::count(grey.begin() + std::ptrdiff_t(y) * width + inset,
                               grey.begin() + std::ptrdiff_t(y) * width + width - inset, std::uint8_t(0)));
    return ink;
}

/// A cleaned page (grey, 0 black) holds no border inside a fringe of at most
/// kMostFringe pixels along its edges (no black run longer than a stroke),
/// keeps the text's ink (within 10 per cent: straightening moves pixels, it
/// does not remove strokes) and measures level (within 0.2 degree). The
/// size, the fringe's width, the ink and the skew are reported as counters.
void checkCleanedPage(const std::vector<std::uint8_t>& grey, int width, int height, benchmark::State& state)
{
    const int fringe = borderFringe(grey, width, height);
    if (fringe > kMostFringe)
        throw std::runtime_error("the chain left border on the page (" + std::to_string(fringe) +
                                 " lines in from the edges)");
    const long ink = inkInside(grey, width, height, 0);
    if (std::abs(double(ink) / double(scan().textInk) - 1.0) > 0.1)
        throw std::runtime_error("the chain lost or added ink: " + std::to_string(ink) + " black pixels against " +
                                 std::to_string(scan().textInk) + " of text");
    const double skew = measuredSkew(grey, width, height);
    if (std::fabs(skew) > 0.2)
        throw std::runtime_error("the chain left the page turned by " + std::to_string(skew) + " degrees");
    state.counters["out_width"] = width;
    state.counters["out_height"] = height;
    state.counters["fringe"] = fringe;
    state.counters["ink_ratio"] = double(ink) / double(scan().textInk);
    state.counters["skew_deg"] = skew;
}

/// The chain's result is smaller than the scan (the automatic crop came to
/// the text) and a cleaned page.
void checkChainResult(const std::shared_ptr<wsximaging::WsxImage>& result, benchmark::State& state)
{
    using wsximaging::KelvaraImageConverter;
    const auto info = result->getImageInfo();
    const int width = info->width, height = info->height;
    if (width >= kWidth || height >= kHeight)
        throw std::runtime_error("the chain did not make the page smaller");
    checkCleanedPage(KelvaraImageConverter::ConvertToGreyImageData(KelvaraImageConverter::ConvertFromWsxImage(result)),
                     width, height, state);
}

void BM_CleanupChain(benchmark::State& state)
{
    const auto page = libraryPage();
    const auto request = std::make_shared<wsxcommunication::FilterSettings>(web::json::value::parse(kChainRequest));
    checkChainResult(wsximaging::ImageProcessor(request).run(page).first, state);
    for (auto _ : state)
    {
        // Built per round, as each request builds its own.
        wsximaging::ImageProcessor processor(request);
        benchmark::DoNotOptimize(processor.run(page));
    }
}
BENCHMARK(BM_CleanupChain)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A temporary folder holding the scan as a PBM file, removed at the end.
class UnpaperFolder
{
public:
    UnpaperFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "wsx-chainbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder");
        m_Folder = pattern;
        writePbm(input());
    }
    ~UnpaperFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    UnpaperFolder(const UnpaperFolder&) = delete;
    UnpaperFolder& operator=(const UnpaperFolder&) = delete;

    std::string input() const { return (m_Folder / "scan.pbm").string(); }
    std::string output() const { return (m_Folder / "unpapered.pbm").string(); }

private:
    /// Raw PBM (P4): 1 bits black, rows padded to whole bytes.
    static void writePbm(const std::string& path)
    {
        const Page& page = scan().page;
        const std::size_t rowBytes = (std::size_t(kWidth) + 7) / 8;
        std::vector<char> bits(rowBytes * kHeight, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (page.at(x, y))
                    bits[std::size_t(y) * rowBytes + std::size_t(x) / 8] |= char(0x80 >> (x % 8));
        std::ofstream file(path, std::ios::binary);
        file << "P4\n" << kWidth << ' ' << kHeight << '\n';
        file.write(bits.data(), std::streamsize(bits.size()));
        if (!file.flush())
            throw std::runtime_error("cannot write " + path);
    }

    std::filesystem::path m_Folder;
};

/// Runs `unpaper --overwrite --no-blackfilter --no-blurfilter
/// --no-grayfilter in out`, the stages of the chain only (noise filter, mask
/// detection with the surround whitened, deskew, border scan), its own
/// messages sent to /dev/null; answers its exit status (127 when it could
/// not be started).
int runUnpaper(const UnpaperFolder& folder)
{
    return bench::runProgram({"unpaper", "--overwrite", "--no-blackfilter", "--no-blurfilter", "--no-grayfilter",
                              folder.input(), folder.output()});
}

/// A raw PBM file (P4: 1 bits black, rows padded to whole bytes) as grey
/// bytes, 0 black; throws when the file is not a whole raw PBM file.
std::vector<std::uint8_t> readPbm(const std::string& path, int& width, int& height)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    if (!(file >> magic >> width >> height) || magic != "P4" || width <= 0 || height <= 0)
        throw std::runtime_error("unpaper wrote no raw PBM file");
    file.get(); // the one white-space byte before the bits
    const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
    std::vector<char> bits(rowBytes * std::size_t(height));
    if (!file.read(bits.data(), std::streamsize(bits.size())) || file.peek() != std::char_traits<char>::eof())
        throw std::runtime_error("unpaper's PBM file is cut short or too long");
    std::vector<std::uint8_t> grey(std::size_t(width) * std::size_t(height));
    for (std::size_t y = 0; y < std::size_t(height); ++y)
        for (std::size_t x = 0; x < std::size_t(width); ++x)
            grey[y * std::size_t(width) + x] = (bits[y * rowBytes + x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    return grey;
}

// unpaper with the chain's stages, the whole program per round. Checked
// once, and reported: with its black filter off, unpaper finds no mask on
// this scan (the scanner's black shows only in wedges at the corners), so
// it neither turns nor cuts the sheet; of the chain's work it does the
// speck removal (its noise filter). Required: a whole PBM of the scan's
// size whose text keeps its ink (within 1 per cent, counted 150 pixels and
// more inside the edges, where the text and the specks lie) and from which
// specks went. Counters: `skew_deg` (pixFindSkew on that middle), `fringe`
// (how far in from the edges border is left), `specks_removed_px`.
void BM_Unpaper(benchmark::State& state)
{
    const UnpaperFolder folder;
    if (const int status = runUnpaper(folder); status != 0)
    {
        state.SkipWithError(status == 127 ? "unpaper is not installed (apt-get install unpaper)"
                                          : "unpaper failed on the page");
        return;
    }
    int width = 0, height = 0;
    const std::vector<std::uint8_t> grey = readPbm(folder.output(), width, height);
    if (width != kWidth || height != kHeight)
        throw std::runtime_error("unpaper's page is not the scan's size");
    constexpr int kInset = 150;
    std::vector<std::uint8_t> scanned(scan().page.black.size());
    for (std::size_t i = 0; i < scanned.size(); ++i)
        scanned[i] = scan().page.black[i] ? 0 : 255;
    const long ink = inkInside(grey, width, height, kInset);
    const long removed = inkInside(scanned, width, height, kInset) - ink;
    if (std::abs(double(ink) / double(scan().textInk) - 1.0) > 0.01 || removed <= 0)
        throw std::runtime_error("unpaper lost text or removed no specks");
    std::vector<std::uint8_t> middle;
    for (int y = kInset; y < height - kInset; ++y)
        middle.insert(middle.end(), grey.begin() + std::ptrdiff_t(y) * width + kInset,
                      grey.begin() + std::ptrdiff_t(y) * width + width - kInset);
    state.counters["skew_deg"] = measuredSkew(middle, width - 2 * kInset, height - 2 * kInset);
    state.counters["fringe"] = borderFringe(grey, width, height);
    state.counters["specks_removed_px"] = double(removed);
    for (auto _ : state)
        if (runUnpaper(folder) != 0)
        {
            state.SkipWithError("unpaper failed on the page");
            break;
        }
}
BENCHMARK(BM_Unpaper)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
