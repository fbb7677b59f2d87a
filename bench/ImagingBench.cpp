// Speed of the imaging library on an A4 page at 300 dpi (2480 x 3508) drawn
// in code, with Leptonica's same operations in the same run for reference.
//
//   Binarize_*     the adaptive binarisation (window 211, offset 29) against
//                  Leptonica's form of the same mean-minus-constant threshold
//                  (same output, checked once); Sauvola's binarisation, a
//                  different algorithm, for scale
//   BinaryBuffer_* the bitonal copy of the page as the system makes it:
//                  evenly lit (the lighting is only measured) and under a
//                  photograph's light falling to a fifth at one side (the
//                  lighting is flattened first), beside the threshold alone on
//                  the shaded page (checked once: only the shaded page is
//                  flattened)
//   <Format>_*     encode and decode per format, like with like: PNG at the
//                  same zlib level (1), JPEG at quality 100 without chroma
//                  subsampling on both sides; Leptonica decodes the very files
//                  our encoders wrote. JPEG 2000: ours codes on every core
//                  (counter threads), Leptonica's on one; counter
//                  processor_ms is the processor time of all threads
//   PdfImport_*    importing a 1-bit A4 page that img2pdf put in a PDF (the
//                  Group 4 data of our TIFF), as the import splits it:
//                  open, read the page, store it as TIFF; against poppler's
//                  pdftoppm -r 300 -mono making the same 1-bit page of the
//                  same file (same output: the page at 300 dpi, 1 bit a
//                  pixel; pdftoppm writes it as PBM, the import as the
//                  Group 4 TIFF it stores)
//   Split1000_*    the same page 1000 times, split as an import splits it:
//                  the img2pdf PDF against the Group 4 TIFF img2pdf read
//                  (same pages, same stored files), and libtiff's tiffsplit
//                  splitting that TIFF (one Group 4 file per page, strips
//                  copied); counter processor_ms is the processor time of
//                  the split, in this process or in tiffsplit's
//   ImportRgbLzw_* an RGB page read from an LZW TIFF and stored as the
//                  import stores it (LZW TIFF)
//   SplitPages_*   reading every page of a file of 1,000 and of 10,000 small
//                  bitonal pages (3 x 2 and 2 x 2 in turn), as an import's
//                  page splitting does; like with like per format (the same
//                  pages, ten times as many), counter s_per_page: equal when
//                  the cost grows with the pages, ten times larger when it
//                  grows with their square
//
// Every benchmark checks its result once before timing (what was encoded
// decodes to the page; what was decoded is the page), so none can time a
// no-op. Figures are wall-clock times. Both sides run with the C library's
// allocator as every program gets it (no mallopt; see
// bitonalbench::runBenchmarks).
#include "bench/BitonalPages.h"
#include "bench/CheckedOnce.h"
#include "Imvora/RawImage.h"
#include "bench/RunProgram.h"
#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/PixelRows.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace wsximaging;
using platform::Bitmap;
using platform::BitmapRef;
using platform::PixelFormat;

namespace
{
constexpr std::size_t kWidth = 2480;
constexpr std::size_t kHeight = 3508;

// A scanned page: paper lit unevenly (185 to 235), lines of text-like
// strokes, a little noise; fixed seed.
std::vector<std::uint8_t> grayPage()
{
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> noise(-4, 4);
    std::vector<std::uint8_t> page(kWidth * kHeight);
    for (std::size_t y = 0; y < kHeight; ++y)
        for (std::size_t x = 0; x < kWidth; ++x)
            page[y * kWidth + x] = static_cast<std::uint8_t>(235 - 50 * (x + y) / (kWidth + kHeight) + noise(random));
    std::uniform_int_distribution<int> letter(0, 9);
    for (std::size_t top = 300; top + 40 < kHeight - 300; top += 70)
        for (std::size_t left = 250; left + 30 < kWidth - 250; left += 34)
        {
            if (letter(random) == 0)
                continue; // a space
            const int shape = letter(random);
            for (std::size_t y = 0; y < 40; ++y)
                for (std::size_t x = 0; x < 26; ++x)
                {
                    const bool stem = x < 5 || (shape > 4 && x >= 21);
                    const bool bar = y < 5 || (shape % 2 && y >= 18 && y < 23) || (shape > 6 && y >= 35);
                    if (stem || bar)
                        page[(top + y) * kWidth + left + x] = static_cast<std::uint8_t>(30 + noise(random) + 4);
                }
        }
    return page;
}

struct Pages
{
    std::vector<std::uint8_t> grayBytes;
    BitmapRef gray;
    BitmapRef rgb;
    BitmapRef bitonal;
    PIX* leptGray = nullptr;
    PIX* leptRgb = nullptr;
    PIX* leptBitonal = nullptr;
    std::filesystem::path folder;

    Pages()
    {
        grayBytes = grayPage();
        gray = ImageConverter::createGrayCGImage(grayBytes.data(), kWidth, kHeight);
        // Colour: the grey page tinted, channels apart.
        auto rgbPixels = std::make_shared<platform::PixelBuffer>(kWidth * kHeight * 3);
        for (std::size_t i = 0; i < kWidth * kHeight; ++i)
        {
            const int v = grayBytes[i];
            (*rgbPixels)[3 * i] = static_cast<std::uint8_t>(std::min(255, v + 12));
            (*rgbPixels)[3 * i + 1] = static_cast<std::uint8_t>(v);
            (*rgbPixels)[3 * i + 2] = static_cast<std::uint8_t>(std::max(0, v - 20));
        }
        rgb = Bitmap::create(kWidth, kHeight, PixelFormat::RGB24, kWidth * 3, rgbPixels);
        std::vector<std::uint8_t> packed = ImageConverter::convertImageToBinaryBuffer(gray, false, true);
        bitonal =
            Bitmap::create(kWidth, kHeight, PixelFormat::Gray1, (kWidth + 7) / 8, platform::makePixelsFrom(packed));

        leptGray = toPix(*gray, 8);
        leptRgb = toPix(*rgb, 32);
        leptBitonal = toPix(*bitonal, 1);
        char pattern[] = "/tmp/imaging-bench-XXXXXX";
        folder = mkdtemp(pattern);
    }
    ~Pages()
    {
        pixDestroy(&leptGray);
        pixDestroy(&leptRgb);
        pixDestroy(&leptBitonal);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string file(const std::string& name) const { return (folder / name).string(); }

    // Leptonica keeps pixels in 32-bit words, 1 for black in 1-bit images.
    static PIX* toPix(const Bitmap& bitmap, int depth)
    {
        PIX* pix = pixCreate(static_cast<l_int32>(bitmap.getWidth()), static_cast<l_int32>(bitmap.getHeight()), depth);
        pixSetResolution(pix, 300, 300);
        l_uint32* data = pixGetData(pix);
        const l_int32 wpl = pixGetWpl(pix);
        const platform::PixelRowReader reader(bitmap);
        std::vector<std::uint8_t> row(bitmap.getWidth() * 3);
        for (std::size_t y = 0; y < bitmap.getHeight(); ++y)
        {
            l_uint32* line = data + y * wpl;
            if (depth == 32)
            {
                reader.read(y, platform::RowLayout::RGB24, row.data());
                for (std::size_t x = 0; x < bitmap.getWidth(); ++x)
                    composeRGBPixel(row[3 * x], row[3 * x + 1], row[3 * x + 2], &line[x]);
                continue;
            }
            const std::size_t bytes = platform::minimalBytesPerRow(bitmap.getFormat(), bitmap.getWidth());
            auto* out = reinterpret_cast<std::uint8_t*>(line);
            std::memcpy(out, bitmap.getRow(y), bytes);
            if (depth == 1)
                for (std::size_t i = 0; i < bytes; ++i)
                    out[i] = static_cast<std::uint8_t>(~out[i]);
        }
        if (depth != 32)
            pixEndianByteSwap(pix);
        return pix;
    }
};

const Pages& pages()
{
    static const Pages instance;
    return instance;
}

std::shared_ptr<WsxImage> imageOf(const BitmapRef& bitmap)
{
    return std::make_shared<WsxImageImpl>(bitmap, 0, 0, false, 300, 300);
}

void write(const std::string& path, FileType type, Compression compression, const std::shared_ptr<WsxImage>& image)
{
    auto storage = WsxImageStorage::create(path, type, 1);
    storage->append(image, compression);
    storage->close();
}

// The page's pixels, decoded: a Group 4 page checked sound is decoded only
// when its pixels are asked for.
void read(const std::string& path)
{
    auto image = WsxImageStorage::open(path)->getImage(0);
    benchmark::DoNotOptimize(ImageConverter::getCGImage(image)->getData());
}

// Processor time (user and system) of this process, or with RUSAGE_CHILDREN
// of the programs it ran and waited for.
double processorSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---- binarisation --------------------------------------------------------

// Our binarisation (window 211 = 6 per cent of 3508, offset 29, undecided
// pixels settled by their neighbours, then the hole filling) as the library
// runs it on a grey page: a working copy, binarised in place.
std::vector<std::uint8_t> binarizeOurs(const Pages& p)
{
    imvora::RawImage raw(static_cast<int>(kWidth), static_cast<int>(kHeight), 1, p.grayBytes.data());
    raw.adaptiveThresholdScaledKernel(29, 6, true);
    return std::vector<std::uint8_t>(raw.data(), raw.data() + kWidth * kHeight);
}

// Leptonica's form of the same mean-minus-constant threshold: the window's
// mean (pixBlockconv, half-width 105), lowered by 29, as a per-pixel
// threshold map; black where the page lies below it.
PIX* binarizeLeptonica(PIX* gray)
{
    PIX* mean = pixBlockconv(gray, 105, 105);
    pixAddConstantGray(mean, -29);
    PIX* binary = pixVarThresholdToBinary(gray, mean);
    pixDestroy(&mean);
    return binary;
}

// Pixels where our result (0 black) and Leptonica's 1-bit pix (1 black)
// disagree.
std::size_t binaryDifferences(const std::vector<std::uint8_t>& ours, PIX* leptonica)
{
    std::size_t differences = 0;
    for (std::size_t y = 0; y < kHeight; ++y)
    {
        const l_uint32* line = pixGetData(leptonica) + y * std::size_t(pixGetWpl(leptonica));
        for (std::size_t x = 0; x < kWidth; ++x)
            differences += (GET_DATA_BIT(line, x) != 0) != (ours[y * kWidth + x] == 0);
    }
    return differences;
}

void Binarize_Ours(benchmark::State& state)
{
    const Pages& p = pages();
    // Checked once: the same page as Leptonica's form of the threshold.
    PIX* reference = binarizeLeptonica(p.leptGray);
    const std::size_t differences = binaryDifferences(binarizeOurs(p), reference);
    pixDestroy(&reference);
    if (!bench::checkedOnce(state, "differences", double(differences), differences == 0,
                            "the binarisation differs from Leptonica's form of the same threshold"))
        return;
    for (auto _ : state)
    {
        imvora::RawImage raw(static_cast<int>(kWidth), static_cast<int>(kHeight), 1, p.grayBytes.data());
        raw.adaptiveThresholdScaledKernel(29, 6, true);
        benchmark::DoNotOptimize(raw.data());
    }
}

void Binarize_Leptonica_MeanThreshold(benchmark::State& state)
{
    const Pages& p = pages();
    for (auto _ : state)
    {
        PIX* result = binarizeLeptonica(p.leptGray);
        benchmark::DoNotOptimize(result);
        pixDestroy(&result);
    }
}

// A different, slower algorithm (a local deviation as well as the mean), kept
// for scale: not the same output.
void Binarize_Leptonica_Sauvola(benchmark::State& state)
{
    const Pages& p = pages();
    for (auto _ : state)
    {
        PIX* result = nullptr;
        // Half-width 105: the same 211-pixel window.
        pixSauvolaBinarize(p.leptGray, 105, 0.34f, 1, nullptr, nullptr, nullptr, &result);
        benchmark::DoNotOptimize(result);
        pixDestroy(&result);
    }
}

void BinaryBuffer_Ours(benchmark::State& state)
{
    const Pages& p = pages();
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageConverter::convertImageToBinaryBuffer(p.gray, false, true));
}

// The page under a photograph's light: a flare of 35 levels plus the page
// times a light falling from 1 at the right edge to 0.2 at the left.
const std::vector<std::uint8_t>& shadedGrayBytes()
{
    static const std::vector<std::uint8_t> shaded = [] {
        const std::vector<std::uint8_t>& even = pages().grayBytes;
        std::vector<std::uint8_t> out(even.size());
        for (std::size_t y = 0; y < kHeight; ++y)
            for (std::size_t x = 0; x < kWidth; ++x)
            {
                const double light = 0.2 + 0.8 * double(x) / double(kWidth - 1);
                out[y * kWidth + x] = static_cast<std::uint8_t>(std::lround(35 + 0.8 * light * even[y * kWidth + x]));
            }
        return out;
    }();
    return shaded;
}

bool flattens(const std::vector<std::uint8_t>& grayBytes)
{
    imvora::RawImage raw(static_cast<int>(kWidth), static_cast<int>(kHeight), 1, grayBytes.data());
    return raw.flattenLighting();
}

void BinaryBuffer_Ours_Shaded(benchmark::State& state)
{
    const std::vector<std::uint8_t>& shaded = shadedGrayBytes();
    if (!bench::checkedOnce(state, "flattened", 1.0, flattens(shaded) && !flattens(pages().grayBytes),
                            "the shaded page alone should be flattened"))
        return;
    const BitmapRef gray = ImageConverter::createGrayCGImage(shaded.data(), kWidth, kHeight);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageConverter::convertImageToBinaryBuffer(gray, false, true));
}

void Binarize_Ours_Shaded_ThresholdAlone(benchmark::State& state)
{
    const std::vector<std::uint8_t>& shaded = shadedGrayBytes();
    for (auto _ : state)
    {
        imvora::RawImage raw(static_cast<int>(kWidth), static_cast<int>(kHeight), 1, shaded.data());
        raw.adaptiveThresholdScaledKernel(29, 6, true);
        benchmark::DoNotOptimize(raw.data());
    }
}

// ---- our codecs ----------------------------------------------------------

// The largest difference of a channel between two bitmaps of the same size,
// read as grey or R, G, B; -1 when the sizes differ.
int largestDifference(const Bitmap& a, const Bitmap& b, platform::RowLayout layout)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return -1;
    const platform::PixelRowReader readA(a), readB(b);
    const std::size_t values = a.getWidth() * platform::bytesPerPixel(layout);
    std::vector<std::uint8_t> rowA(values), rowB(values);
    int largest = 0;
    for (std::size_t y = 0; y < a.getHeight(); ++y)
    {
        readA.read(y, layout, rowA.data());
        readB.read(y, layout, rowB.data());
        for (std::size_t i = 0; i < values; ++i)
            largest = std::max(largest, std::abs(int(rowA[i]) - int(rowB[i])));
    }
    return largest;
}

platform::RowLayout layoutOf(const Bitmap& page)
{
    return page.getFormat() == PixelFormat::RGB24 ? platform::RowLayout::RGB24 : platform::RowLayout::Gray8;
}

// Checked once: the file at `path` decodes to `page` within `tolerance` (0:
// lossless). False, with the benchmark stopped, on a miss.
bool decodesTo(benchmark::State& state, const std::string& path, const Bitmap& page, int tolerance)
{
    const BitmapRef decoded = ImageConverter::getCGImage(WsxImageStorage::open(path)->getImage(0));
    const int difference = largestDifference(*decoded, page, layoutOf(page));
    return bench::checkedOnce(state, "largest_difference", difference, difference >= 0 && difference <= tolerance,
                              "the file does not decode to the page");
}

void Encode(benchmark::State& state, FileType type, Compression compression, BitmapRef Pages::*page, const char* name,
            int tolerance)
{
    const Pages& p = pages();
    const auto image = imageOf(p.*page);
    write(p.file(name), type, compression, image);
    if (!decodesTo(state, p.file(name), *(p.*page), tolerance))
        return;
    for (auto _ : state)
        write(p.file(name), type, compression, image);
    state.counters["bytes"] = double(std::filesystem::file_size(p.file(name)));
}

void Decode(benchmark::State& state, FileType type, Compression compression, BitmapRef Pages::*page, const char* name,
            int tolerance)
{
    const Pages& p = pages();
    write(p.file(name), type, compression, imageOf(p.*page));
    if (!decodesTo(state, p.file(name), *(p.*page), tolerance))
        return;
    for (auto _ : state)
        read(p.file(name));
}

void Jpeg2000_Encode_Ours(benchmark::State& state)
{
    const Pages& p = pages();
    const auto image = imageOf(p.gray);
    write(p.file("ours.jp2"), FileTypeJpeg2000, CompressionDefault, image);
    if (!decodesTo(state, p.file("ours.jp2"), *p.gray, 0))
        return;
    double processor = 0, wall = 0;
    for (auto _ : state)
    {
        const double before = processorSeconds();
        const auto start = std::chrono::steady_clock::now();
        write(p.file("ours.jp2"), FileTypeJpeg2000, CompressionDefault, image);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processor += processorSeconds() - before;
    }
    state.counters["cpu_over_wall"] = processor / wall;
    state.counters["processor_ms"] = 1000 * processor / double(state.iterations());
    // The codec asks OpenJPEG for one thread per online processor.
    state.counters["threads"] = double(std::thread::hardware_concurrency());
    state.counters["bytes"] = double(std::filesystem::file_size(p.file("ours.jp2")));
}

// ---- drawing -------------------------------------------------------------

// Turning the page by 7 degrees in a drawing context, into a canvas that
// holds it (the point samples of the resampling core); argument 0 grey,
// 1 RGB; high-quality interpolation.
void Rotate_Ours(benchmark::State& state)
{
    const Pages& p = pages();
    const BitmapRef& page = state.range(0) ? p.rgb : p.gray;
    const double radians = 7 * M_PI / 180;
    const double w = double(kWidth), h = double(kHeight);
    const auto width = static_cast<std::size_t>(w * std::cos(radians) + h * std::sin(radians));
    const auto height = static_cast<std::size_t>(w * std::sin(radians) + h * std::cos(radians));
    for (auto _ : state)
    {
        auto context = ImageConverter::createCompatibleBitmapContext(nullptr, width, height, 8, page->getColorSpace());
        context->translateCTM(width / 2.0, height / 2.0);
        context->rotateCTM(radians);
        context->setInterpolationQuality(platform::InterpolationQuality::High);
        context->drawImage(platform::Rect(-w / 2, -h / 2, w, h), *page);
        benchmark::DoNotOptimize(context->takeImage());
    }
}

// Quarter turn and half size in one drawing (the separable resampling of the
// core, then the exact turn), as a PDF page is drawn.
void TurnAndHalve_Ours(benchmark::State& state)
{
    const Pages& p = pages();
    const BitmapRef& page = state.range(0) ? p.rgb : p.gray;
    const double w = double(kWidth / 2), h = double(kHeight / 2);
    for (auto _ : state)
    {
        auto context =
            ImageConverter::createCompatibleBitmapContext(nullptr, kHeight / 2, kWidth / 2, 8, page->getColorSpace());
        context->rotateCTM(M_PI / 2);
        context->translateCTM(0, -h);
        context->setInterpolationQuality(platform::InterpolationQuality::High);
        context->drawImage(platform::Rect(0, 0, w, h), *page);
        benchmark::DoNotOptimize(context->takeImage());
    }
}

// ---- PDF import ------------------------------------------------------------

// Pixels of `page` (1-bit) that differ from the raw PBM at `path`; -1 when
// the file is no PBM of the page's size.
long long pbmDifferences(const std::string& path, const Bitmap& page)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    std::size_t width = 0, height = 0;
    if (!(file >> magic >> width >> height) || magic != "P4" || width != page.getWidth() || height != page.getHeight())
        return -1;
    file.get();
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    long long differences = 0;
    const platform::PixelRowReader reader(page);
    std::vector<std::uint8_t> gray(width);
    for (std::size_t y = 0; y < height; ++y)
    {
        if (!file.read(reinterpret_cast<char*>(row.data()), std::streamsize(rowBytes)))
            return -1;
        reader.read(y, platform::RowLayout::Gray8, gray.data());
        for (std::size_t x = 0; x < width; ++x)
            differences += ((row[x / 8] >> (7 - x % 8)) & 1) != (gray[x] == 0); // PBM: 1 black
    }
    return differences;
}

// The stored form of an import: `count` pages of `path` as O_<i>.tif.
void splitAll(const std::string& path, const std::filesystem::path& folder)
{
    auto storage = WsxImageStorage::open(path);
    const std::size_t count = storage->getImageCount();
    for (std::size_t index = 0; index < count; ++index)
    {
        auto image = storage->getImage(index);
        write((folder / ("O_" + std::to_string(index) + ".tif")).string(), FileTypeTiff, CompressionDefault, image);
    }
}

// The bitonal page as Group 4 TIFF (`pages` times) and img2pdf's PDF of it.
struct BitonalFiles
{
    std::string tiff, pdf;
    std::filesystem::path splits;
};

const BitonalFiles& bitonalFiles(std::size_t count)
{
    static std::map<std::size_t, BitonalFiles> made;
    BitonalFiles& files = made[count];
    if (!files.tiff.empty())
        return files;
    const Pages& p = pages();
    const std::string name = "bitonal_" + std::to_string(count);
    write(p.file(name + "_one.tif"), FileTypeTiff, CompressionCcittG4, imageOf(p.bitonal));
    // Read back, the page keeps its Group 4 data: the copies are not encoded again.
    const auto page = WsxImageStorage::open(p.file(name + "_one.tif"))->getImage(0);
    auto storage = WsxImageStorage::create(p.file(name + ".tif"), FileTypeTiff, count);
    for (std::size_t i = 0; i < count; ++i)
        storage->append(page, CompressionCcittG4);
    storage->close();
    files.tiff = p.file(name + ".tif");
    files.pdf = p.file(name + ".pdf");
    if (bench::runProgram({"img2pdf", "-o", files.pdf, files.tiff}) != 0)
        files.pdf.clear();
    files.splits = p.folder / (name + "_split");
    std::filesystem::create_directories(files.splits);
    return files;
}

// Checked once: the `count` files of `folder` (the pages stored from one
// file) read back as the bitonal page in Group 4.
bool storedAsThePage(benchmark::State& state, const std::filesystem::path& folder, std::size_t count)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    if (files.size() != count)
    {
        state.SkipWithError("not every page was stored");
        return false;
    }
    std::sort(files.begin(), files.end());
    for (std::size_t i = 0; i < count; i += std::max<std::size_t>(1, count / 7))
    {
        const auto image = WsxImageStorage::open(files[i])->getImage(0);
        const int difference =
            largestDifference(*ImageConverter::getCGImage(image), *pages().bitonal, platform::RowLayout::Gray8);
        state.counters["largest_difference"] = difference;
        if (difference != 0 || image->getImageInfo()->compression != CompressionCcittG4)
        {
            state.SkipWithError("a stored page is not the page as Group 4");
            return false;
        }
    }
    return true;
}

// Checked once: every page stored from `path` reads back as the bitonal page.
bool splitsToThePage(benchmark::State& state, const std::string& path, const std::filesystem::path& folder,
                     std::size_t count)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    splitAll(path, folder);
    return storedAsThePage(state, folder, count);
}

void PdfImport_Ours(benchmark::State& state)
{
    const BitonalFiles& files = bitonalFiles(1);
    if (files.pdf.empty())
        return state.SkipWithError("img2pdf failed");
    if (!splitsToThePage(state, files.pdf, files.splits, 1))
        return;
    for (auto _ : state)
        splitAll(files.pdf, files.splits);
}

void PdfImport_Pdftoppm(benchmark::State& state)
{
    const BitonalFiles& files = bitonalFiles(1);
    if (files.pdf.empty())
        return state.SkipWithError("img2pdf failed");
    const std::string out = (files.splits / "pdftoppm").string();
    const std::vector<std::string> command = {"pdftoppm", "-r", "300", "-mono", "-singlefile", files.pdf, out};
    if (bench::runProgram(command) != 0)
        return state.SkipWithError("pdftoppm failed");
    // Checked once: its page is the page. Not pixel for pixel: its
    // rasteriser resamples the image at a scale of about 1 (pixels along
    // edges move), where ours puts the image's pixels in place.
    const long long differences = pbmDifferences(out + ".pbm", *pages().bitonal);
    state.counters["differences"] = double(differences);
    if (differences < 0 || differences > static_cast<long long>(kWidth * kHeight / 20))
        return state.SkipWithError("pdftoppm's page is not the page");
    for (auto _ : state)
        bench::runProgram(command);
}

void Split1000(benchmark::State& state, bool pdf)
{
    const BitonalFiles& files = bitonalFiles(1000);
    if (files.pdf.empty())
        return state.SkipWithError("img2pdf failed");
    const std::string& path = pdf ? files.pdf : files.tiff;
    if (!splitsToThePage(state, path, files.splits, 1000))
        return;
    const double before = processorSeconds();
    for (auto _ : state)
        splitAll(path, files.splits);
    state.counters["pages"] = 1000;
    state.counters["processor_ms"] = 1000 * (processorSeconds() - before) / double(state.iterations());
}

// libtiff's tiffsplit on the same 1000-page Group 4 TIFF: one file per page,
// each page's strip copied as it is, not decoded. Its processor time is the
// child's (counter processor_ms), beside Split1000's own.
void Split1000_Tiffsplit(benchmark::State& state)
{
    const BitonalFiles& files = bitonalFiles(1000);
    const std::filesystem::path folder = files.splits.string() + "_tiffsplit";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::vector<std::string> command = {"tiffsplit", files.tiff, (folder / "page_").string()};
    if (bench::runProgram(command) != 0)
        return state.SkipWithError("tiffsplit failed");
    if (!storedAsThePage(state, folder, 1000))
        return;
    const double before = processorSeconds(RUSAGE_CHILDREN);
    for (auto _ : state)
        bench::runProgram(command);
    state.counters["pages"] = 1000;
    state.counters["processor_ms"] = 1000 * (processorSeconds(RUSAGE_CHILDREN) - before) / double(state.iterations());
}

void ImportRgbLzw_Ours(benchmark::State& state)
{
    const Pages& p = pages();
    write(p.file("import_rgb.tif"), FileTypeTiff, CompressionLzw, imageOf(p.rgb));
    const std::filesystem::path folder = p.folder / "rgb_split";
    std::filesystem::create_directories(folder);
    splitAll(p.file("import_rgb.tif"), folder);
    if (!decodesTo(state, (folder / "O_0.tif").string(), *p.rgb, 0))
        return;
    for (auto _ : state)
        splitAll(p.file("import_rgb.tif"), folder);
}

// ---- Leptonica -----------------------------------------------------------

// Checked once: Leptonica reads the file at `path` as the page `reference`
// (pixel for pixel when lossless, else its size).
bool leptonicaReadsAs(benchmark::State& state, const std::string& path, PIX* reference, bool lossless)
{
    PIX* read = pixRead(path.c_str());
    l_int32 same = 0;
    if (read && lossless)
        pixEqual(read, reference, &same);
    else if (read)
        same = pixGetWidth(read) == pixGetWidth(reference) && pixGetHeight(read) == pixGetHeight(reference);
    pixDestroy(&read);
    if (!same)
        state.SkipWithError("Leptonica does not read the page back");
    return same != 0;
}

// `format`'s settings on a copy of the page: zlib level for PNG (our
// writer's), no chroma subsampling for JPEG (as ours at quality 90 and above).
PIX* leptonicaPageFor(PIX* page, l_int32 format)
{
    PIX* copy = pixCopy(nullptr, page);
    if (format == IFF_PNG)
        pixSetZlibCompression(copy, 1);
    if (format == IFF_JFIF_JPEG)
        pixSetChromaSampling(copy, 0);
    return copy;
}

// JPEG at quality 100, as ours; everything else with pixWrite.
void leptonicaWriteFile(const std::string& path, PIX* pix, l_int32 format)
{
    if (format == IFF_JFIF_JPEG)
        pixWriteJpeg(path.c_str(), pix, 100, 0);
    else
        pixWrite(path.c_str(), pix, format);
}

void LeptonicaWrite(benchmark::State& state, PIX* Pages::*page, const char* name, l_int32 format)
{
    const Pages& p = pages();
    PIX* pix = leptonicaPageFor(p.*page, format);
    leptonicaWriteFile(p.file(name), pix, format);
    if (leptonicaReadsAs(state, p.file(name), p.*page, format != IFF_JFIF_JPEG))
    {
        for (auto _ : state)
            leptonicaWriteFile(p.file(name), pix, format);
        state.counters["bytes"] = double(std::filesystem::file_size(p.file(name)));
    }
    pixDestroy(&pix);
}

// Reads the file our encoder wrote, so that both decoders get the same input.
void LeptonicaRead(benchmark::State& state, FileType type, Compression compression, BitmapRef Pages::*page,
                   PIX* Pages::*reference, const char* name, bool lossless)
{
    const Pages& p = pages();
    write(p.file(name), type, compression, imageOf(p.*page));
    if (!leptonicaReadsAs(state, p.file(name), p.*reference, lossless))
        return;
    for (auto _ : state)
    {
        PIX* pix = pixRead(p.file(name).c_str());
        benchmark::DoNotOptimize(pix);
        pixDestroy(&pix);
    }
}

void Jpeg2000_Encode_Leptonica(benchmark::State& state)
{
    const Pages& p = pages();
    pixWriteJp2k(p.file("lept.jp2").c_str(), p.leptGray, 100, 0, 0, 0); // 100: lossless
    if (!leptonicaReadsAs(state, p.file("lept.jp2"), p.leptGray, true))
        return;
    double processor = 0, wall = 0;
    for (auto _ : state)
    {
        const double before = processorSeconds();
        const auto start = std::chrono::steady_clock::now();
        pixWriteJp2k(p.file("lept.jp2").c_str(), p.leptGray, 100, 0, 0, 0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processor += processorSeconds() - before;
    }
    state.counters["cpu_over_wall"] = processor / wall;
    state.counters["processor_ms"] = 1000 * processor / double(state.iterations());
    state.counters["bytes"] = double(std::filesystem::file_size(p.file("lept.jp2")));
}

// ---- page splitting ------------------------------------------------------

void SplitPages(benchmark::State& state, FileType type, const char* name)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string path = pages().file(name + std::to_string(count));
    {
        const std::uint8_t rows[] = {0xA0, 0x40};
        const std::shared_ptr<WsxImage> sizes[] = {imageOf(Bitmap::createCopy(3, 2, PixelFormat::Gray1, rows, 1)),
                                                   imageOf(Bitmap::createCopy(2, 2, PixelFormat::Gray1, rows, 1))};
        auto storage = WsxImageStorage::create(path, type, count);
        for (std::size_t i = 0; i < count; ++i)
            storage->append(sizes[i % 2], CompressionDefault);
        storage->close();
    }
    auto readAll = [&path] {
        auto storage = WsxImageStorage::open(path);
        std::size_t read = 0;
        for (std::size_t i = 0; i < storage->getImageCount(); ++i)
            read += storage->getImage(i)->getImageInfo()->width > 0;
        return read;
    };
    if (readAll() != count)
    {
        state.SkipWithError("not every page was read back");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll());
    state.counters["s_per_page"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

#define WSX_BENCH(function, ...) BENCHMARK_CAPTURE(function, __VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(Binarize_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Binarize_Leptonica_MeanThreshold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Binarize_Leptonica_Sauvola)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BinaryBuffer_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BinaryBuffer_Ours_Shaded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Binarize_Ours_Shaded_ThresholdAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Rotate_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TurnAndHalve_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

WSX_BENCH(Encode, TiffG4_Encode_Ours, FileTypeTiff, CompressionCcittG4, &Pages::bitonal, "ours_g4.tif", 0);
WSX_BENCH(LeptonicaWrite, TiffG4_Encode_Leptonica, &Pages::leptBitonal, "lept_g4.tif", IFF_TIFF_G4);
WSX_BENCH(Decode, TiffG4_Decode_Ours, FileTypeTiff, CompressionCcittG4, &Pages::bitonal, "ours_g4.tif", 0);
WSX_BENCH(LeptonicaRead, TiffG4_Decode_Leptonica, FileTypeTiff, CompressionCcittG4, &Pages::bitonal,
          &Pages::leptBitonal, "ours_g4.tif", true);

WSX_BENCH(Encode, TiffLzwGray_Encode_Ours, FileTypeTiff, CompressionLzw, &Pages::gray, "ours_lzw.tif", 0);
WSX_BENCH(LeptonicaWrite, TiffLzwGray_Encode_Leptonica, &Pages::leptGray, "lept_lzw.tif", IFF_TIFF_LZW);
WSX_BENCH(Decode, TiffLzwGray_Decode_Ours, FileTypeTiff, CompressionLzw, &Pages::gray, "ours_lzw.tif", 0);
WSX_BENCH(LeptonicaRead, TiffLzwGray_Decode_Leptonica, FileTypeTiff, CompressionLzw, &Pages::gray, &Pages::leptGray,
          "ours_lzw.tif", true);
WSX_BENCH(Encode, TiffLzwRgb_Encode_Ours, FileTypeTiff, CompressionLzw, &Pages::rgb, "ours_lzw_rgb.tif", 0);
WSX_BENCH(LeptonicaWrite, TiffLzwRgb_Encode_Leptonica, &Pages::leptRgb, "lept_lzw_rgb.tif", IFF_TIFF_LZW);
WSX_BENCH(Decode, TiffLzwRgb_Decode_Ours, FileTypeTiff, CompressionLzw, &Pages::rgb, "ours_lzw_rgb.tif", 0);
WSX_BENCH(LeptonicaRead, TiffLzwRgb_Decode_Leptonica, FileTypeTiff, CompressionLzw, &Pages::rgb, &Pages::leptRgb,
          "ours_lzw_rgb.tif", true);

WSX_BENCH(Encode, PngRgb_Encode_Ours, FileTypePng, CompressionDefault, &Pages::rgb, "ours.png", 0);
WSX_BENCH(LeptonicaWrite, PngRgb_Encode_Leptonica, &Pages::leptRgb, "lept.png", IFF_PNG);
WSX_BENCH(Decode, PngRgb_Decode_Ours, FileTypePng, CompressionDefault, &Pages::rgb, "ours.png", 0);
WSX_BENCH(LeptonicaRead, PngRgb_Decode_Leptonica, FileTypePng, CompressionDefault, &Pages::rgb, &Pages::leptRgb,
          "ours.png", true);
WSX_BENCH(Encode, PngGray_Encode_Ours, FileTypePng, CompressionDefault, &Pages::gray, "ours_gray.png", 0);
WSX_BENCH(LeptonicaWrite, PngGray_Encode_Leptonica, &Pages::leptGray, "lept_gray.png", IFF_PNG);

// Quality 100 (our default "CompressionDefault" writes at 100): tolerance 8.
WSX_BENCH(Encode, JpegRgb_Encode_Ours, FileTypeJpeg, CompressionDefault, &Pages::rgb, "ours.jpg", 8);
WSX_BENCH(LeptonicaWrite, JpegRgb_Encode_Leptonica, &Pages::leptRgb, "lept.jpg", IFF_JFIF_JPEG);
WSX_BENCH(Decode, JpegRgb_Decode_Ours, FileTypeJpeg, CompressionDefault, &Pages::rgb, "ours.jpg", 8);
WSX_BENCH(LeptonicaRead, JpegRgb_Decode_Leptonica, FileTypeJpeg, CompressionDefault, &Pages::rgb, &Pages::leptRgb,
          "ours.jpg", false);

BENCHMARK(Jpeg2000_Encode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Jpeg2000_Encode_Leptonica)->Unit(benchmark::kMillisecond)->UseRealTime();
WSX_BENCH(Decode, Jpeg2000Gray_Decode_Ours, FileTypeJpeg2000, CompressionDefault, &Pages::gray, "ours.jp2", 0);
WSX_BENCH(LeptonicaRead, Jpeg2000Gray_Decode_Leptonica, FileTypeJpeg2000, CompressionDefault, &Pages::gray,
          &Pages::leptGray, "ours.jp2", true);

WSX_BENCH(Encode, BmpRgb_Encode_Ours, FileTypeBmp, CompressionDefault, &Pages::rgb, "ours.bmp", 0);
WSX_BENCH(LeptonicaWrite, BmpRgb_Encode_Leptonica, &Pages::leptRgb, "lept.bmp", IFF_BMP);
WSX_BENCH(Decode, BmpRgb_Decode_Ours, FileTypeBmp, CompressionDefault, &Pages::rgb, "ours.bmp", 0);
WSX_BENCH(LeptonicaRead, BmpRgb_Decode_Leptonica, FileTypeBmp, CompressionDefault, &Pages::rgb, &Pages::leptRgb,
          "ours.bmp", true);

WSX_BENCH(Encode, GifGray_Encode_Ours, FileTypeGif, CompressionDefault, &Pages::gray, "ours.gif", 0);
WSX_BENCH(LeptonicaWrite, GifGray_Encode_Leptonica, &Pages::leptGray, "lept.gif", IFF_GIF);
WSX_BENCH(Decode, GifGray_Decode_Ours, FileTypeGif, CompressionDefault, &Pages::gray, "ours.gif", 0);
WSX_BENCH(LeptonicaRead, GifGray_Decode_Leptonica, FileTypeGif, CompressionDefault, &Pages::gray, &Pages::leptGray,
          "ours.gif", true);

WSX_BENCH(Encode, PdfBitonal_Encode_Ours, FileTypePdf, CompressionDefault, &Pages::bitonal, "ours_bitonal.pdf", 0);
WSX_BENCH(Encode, PdfGray_Encode_Ours, FileTypePdf, CompressionDefault, &Pages::gray, "ours_gray.pdf", 0);
WSX_BENCH(Decode, PdfGray_Decode_Ours, FileTypePdf, CompressionDefault, &Pages::gray, "ours_gray.pdf", 0);

BENCHMARK(PdfImport_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PdfImport_Pdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime();
WSX_BENCH(Split1000, Pdf, true);
WSX_BENCH(Split1000, TiffG4, false);
BENCHMARK(Split1000_Tiffsplit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImportRgbLzw_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SplitPages, Gif, FileTypeGif, "split.gif")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SplitPages, Tiff, FileTypeTiff, "split.tif")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    setMsgSeverity(L_SEVERITY_NONE);
    return bitonalbench::runBenchmarks(argc, argv);
}
