// Cleanup filters on real scans and photographs (tests/realpages/, sources and
// licences in its SOURCES.txt): pages nobody tuned the filters to.
//
//   RealPages.UprightPagesStayUpright    autorotation on every page and its
//                                        three quarter-turned copies
//   RealPages.DeskewFollowsTheText       the measured skew beside a reference
//   RealPages.DeskewLeavesTextRunningDown
//                                        no lines across, no turn
//   RealPages.DeskewReadsPhotosWithoutResolution
//                                        a JPEG that says 1 dpi
//   RealPages.OverscanKeepsTheText       the cut loses no text piece
//   RealPages.OverscanRemovesTheSurround the surround goes, the paper stays,
//                                        in colour, grey and bitonal
//   RealPages.NoTextPageIsBlank          the blank test at every level
//   RealPages.StreakedSheetIsBlank       a real sheet with scanner streaks
//   RealPages.RealStreakedSheetIsBlankWritingOnItIsNot
//                                        the scanned streaked sheet, and
//                                        writing put on it
//   RealPagesBinarisation.EvenlyLitPagesComeOutAsBefore
//                                        even light: the threshold alone
//   RealPagesBinarisation.ShadedScanReadsAsUnderEvenLight
//                                        shade loses no text piece
//   RealPagesBinarisation.ShadedPaperStaysClear
//                                        a photograph's blank paper stays white
#include "Imvora/RawImage.h"
#include "WsxImaging/Filters/AutoRotationImageFilter.h"
#include "WsxImaging/Filters/BlankPageImageFilter.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/DeskewImageFilter.h"
#include "WsxImaging/Filters/OverscanRemovalImageFilter.h"
#include "WsxImaging/Filters/TransformationImageFilter.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraDeskewImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"
#include "tests/WsxImaging/Filters/ScannedPages.h"
#include "tests/WsxImaging/Filters/TestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace wsximaging;

namespace
{
std::shared_ptr<WsxImage> load(const std::string& name)
{
    return WsxImageStorage::open(std::string(WSX_SOURCE_DIR) + "/tests/realpages/" + name)->getImage(0);
}

std::shared_ptr<WsxImage> turned(const std::shared_ptr<WsxImage>& page, unsigned code)
{
    TransformationImageFilter turn;
    turn.setRotation(code);
    WsxImageFilter::Results results;
    return turn.run(page, results);
}

// The engine's skew of a page as the deskew filter measures it (degrees,
// positive for lines running down to the right).
double measuredSkew(const std::shared_ptr<WsxImage>& page)
{
    KelvaraDeskewImageFilter measure;
    measure.mode = 3;
    kelvara::Results results;
    measure.run(KelvaraImageConverter::ConvertFromWsxImage(page), results);
    return std::atof(results["SkewAngle"].c_str());
}

// Text pieces: the 8-connected ink pieces of the page's bitonal copy that
// are 5 to 60 pixels high and at most 3 times as wide as high, as boxes.
struct Box
{
    int left, top, right, bottom;
};

std::vector<Box> textPieces(const std::shared_ptr<WsxImage>& page)
{
    const auto bitmap = ImageConverter::getCGImage(page);
    const int width = int(bitmap->getWidth()), height = int(bitmap->getHeight());
    const std::vector<std::uint8_t> ink = ImageConverter::convertImageToInkBuffer(bitmap);
    const int stride = (width + 7) / 8;
    auto isInk = [&](int x, int y) { return (ink[std::size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; };
    std::vector<int> label(std::size_t(width) * height, -1);
    std::vector<Box> boxes;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            if (!isInk(x, y) || label[std::size_t(y) * width + x] >= 0)
                continue;
            Box box{x, y, x, y};
            stack.assign(1, {x, y});
            label[std::size_t(y) * width + x] = int(boxes.size());
            while (!stack.empty())
            {
                const auto [px, py] = stack.back();
                stack.pop_back();
                box = Box{std::min(box.left, px), std::min(box.top, py), std::max(box.right, px),
                          std::max(box.bottom, py)};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height || !isInk(nx, ny) ||
                            label[std::size_t(ny) * width + nx] >= 0)
                            continue;
                        label[std::size_t(ny) * width + nx] = int(boxes.size());
                        stack.push_back({nx, ny});
                    }
            }
            boxes.push_back(box);
        }
    std::vector<Box> text;
    for (const Box& b : boxes)
    {
        const int w = b.right - b.left + 1, h = b.bottom - b.top + 1;
        if (h >= 5 && h <= 60 && w <= 3 * h)
            text.push_back(b);
    }
    return text;
}
} // namespace

// Every page here stands upright (lyra and pancrazi were published lying on
// their side and are stored turned upright). The filter may leave a page it
// is unsure of, but a turn it makes must be the right one: none for the page
// itself, the turn back for its quarter-turned copies.
TEST(RealPages, UprightPagesStayUpright)
{
    // deskew-1.png (25 megapixels) is left out here: four turns of it under
    // the sanitizers would cost more than all the other pages together.
    // imgsrcE001.png is a landscape two-page spread of text rich in
    // descenders ("left page right page"), skewed-patch-sheet.png a patch
    // sheet of bars and a few words turned 15 degrees.
    const char* pages[] = {"input.jpg",
                           "lyra.036.jpg",
                           "pancrazi.15.jpg",
                           "boxedpage.jpg",
                           "feyn.png",
                           "t8087.png",
                           "deskew-3.png",
                           "deskew-4.png",
                           "cavalerie.29.jpg",
                           "pedante.079.jpg",
                           "amoris.2.150.jpg",
                           "lapide.052.100.jpg",
                           "linguistics_thesis_a.jpg",
                           "170025120000003_0074.jpg",
                           "imgsrcE001.png",
                           "skewed-patch-sheet.png"};
    // The RotationResult that turns back a copy turned with code 1, 2, 3.
    const std::string turnBack[] = {"0", "2", "3", "1"};
    int turnedBack = 0;
    for (const char* name : pages)
    {
        const auto page = load(name);
        for (unsigned code = 0; code < 4; ++code)
        {
            SCOPED_TRACE(std::string(name) + " turned with code " + std::to_string(code));
            AutoRotationImageFilter filter("autorotation");
            WsxImageFilter::Results results;
            const auto copy = code == 0 ? page : turned(page, code);
            const auto result = filter.run(copy, results);
            const std::string& answer = results["RotationResult"];
            EXPECT_TRUE(answer == "0" || answer == turnBack[code]) << answer;
            if (code == 0)
            {
                EXPECT_EQ(result, copy);
            }
            if (code != 0 && answer == turnBack[code])
                ++turnedBack;
        }
    }
    // Leaving every page alone would pass the above: most copies are turned back.
    EXPECT_GE(turnedBack, 28);
}

// The skew the deskew filter measures, beside Leptonica 1.82's pixFindSkew
// of the page's middle (tests/tools/MeasureSkew.cpp; its sign turned to
// ours) where that is sure of itself, and beside the lines measured by hand
// where it is not. Straight photographed and scanned pages stay within 0.3
// degree of it (or the closer bound of their row), and so do copies turned
// by 2 degrees either way.
TEST(RealPages, DeskewFollowsTheText)
{
    struct Case
    {
        const char* page;
        double reference;
        double within = 0.3;
    } cases[] = {
        {"input.jpg", 0.09},           // photo of an old book page on a dark surround
        {"cavalerie.29.jpg", 0.14},    // old book page, dark edges
        {"pedante.079.jpg", 0.22},     // stained book page
        {"lyra.036.jpg", 0.47},        // open book, engravings, binding shadow
        {"t8087.png", 0.09},           // magazine page with a photograph
        {"amoris.2.150.jpg", -1.50},   // old book page, slightly turned
        {"lapide.052.100.jpg", -1.45}, // dark strip at the left
        {"feyn.png", 0.95},
        {"deskew-1.png", -1.41},
        {"deskew-3.png", -6.19}, // black scanner surround
        // Dark marks at the right edge and the foot. Its two columns'
        // left margins both run at 2.2 degrees, and so do the right
        // column's lines (2.13 by their median); the left column's lines
        // droop from 2.0 at its head to 3.2 at its foot. pixFindSkew
        // (2.73, 2.81 over the whole page) follows that column alone.
        {"shearer.148.png", 2.2, 0.2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.page);
        const auto page = load(c.page);
        EXPECT_NEAR(measuredSkew(page), c.reference, c.within);
        if (page->getImageInfo()->colorFormat->isBitonal())
            continue;
        // Turned counter-clockwise (for the viewer) by 2 degrees, its lines
        // run 2 degrees less down to the right.
        for (double degrees : {2.0, -2.0})
        {
            int width = 0, height = 0;
            const auto copy = std::make_shared<WsxImageImpl>(
                CGImageEx::Rotate(ImageConverter::getCGImage(page), degrees, width, height), 0, 0, false, 300, 300);
            EXPECT_NEAR(measuredSkew(copy), c.reference - degrees, 0.3) << "turned by " << degrees;
        }
    }
}

namespace
{
// A page turned by `degrees` counter-clockwise (for the viewer) on a
// canvas that holds it, at the page's own resolution.
std::shared_ptr<WsxImage> tilted(const std::shared_ptr<WsxImage>& page, double degrees)
{
    int width = 0, height = 0;
    const auto info = page->getImageInfo();
    return std::make_shared<WsxImageImpl>(CGImageEx::Rotate(ImageConverter::getCGImage(page), degrees, width, height),
                                          0, 0, false, info->xdpi, info->ydpi);
}
} // namespace

// The deskew filter levels lines across. A page whose text runs down has
// none: what lines up across there is chance (the first letters of the
// lines, the edges of the page and of the pages stacked beneath it), and
// the filter gives the page back as it came: the two photographed books
// whose text runs up the picture (lyra.005 also turned by 2 degrees) and
// real pages turned by a quarter, whose text then runs down. Turned
// upright, lyra.005 is measured by its lines again (1.52 by pixFindSkew of
// its middle, its title lines by hand).
TEST(RealPages, DeskewLeavesTextRunningDown)
{
    std::vector<std::pair<std::string, std::shared_ptr<WsxImage>>> pages;
    const auto lyra = load("lyra.005.jpg");
    pages.emplace_back("lyra.005.jpg", lyra);
    pages.emplace_back("lyra.005.jpg turned by 2", tilted(lyra, 2.0));
    pages.emplace_back("lyra.005.jpg turned by -2", tilted(lyra, -2.0));
    pages.emplace_back("boston_cooking_a.jpg", load("boston_cooking_a.jpg"));
    for (const char* name : {"amoris.2.150.jpg", "pedante.079.jpg", "pancrazi.15.jpg", "cavalerie.29.jpg",
                             "boxedpage.jpg", "lyra.036.jpg"})
        pages.emplace_back(std::string(name) + " turned a quarter", turned(load(name), 1));
    for (const auto& [what, page] : pages)
    {
        SCOPED_TRACE(what);
        DeskewImageFilter filter("deskew");
        WsxImageFilter::Results results;
        EXPECT_EQ(filter.run(page, results), page);
    }
    EXPECT_NEAR(measuredSkew(turned(lyra, 1)), 1.52, 0.3);
}

// input.jpg says 1 dpi, as many JPEG writers do for none: the letters the
// skew sample looks for are then taken at 300 dpi, and the page turned by 2
// degrees either way, at the file's resolution, is measured as at 300.
TEST(RealPages, DeskewReadsPhotosWithoutResolution)
{
    const auto page = load("input.jpg");
    ASSERT_EQ(page->getImageInfo()->ydpi, 1);
    for (double degrees : {2.0, -2.0})
    {
        EXPECT_NEAR(measuredSkew(tilted(page, degrees)), 0.09 - degrees, 0.3) << "turned by " << degrees;
    }
}

// The surround of a photographed page goes, its text stays: every text piece
// of the page lies inside the cut (so, in the result) unless it lies in the
// surround itself, which is what the cut may remove.
TEST(RealPages, OverscanKeepsTheText)
{
    struct Case
    {
        const char* page;
        Box paper; // the sheet in the photograph, measured by hand
    } cases[] = {
        {"linguistics_thesis_a.jpg", {100, 20, 1110, 1536}}, // desk photo, shaded towards the right
        {"pancrazi.15.jpg", {0, 0, 640, 844}},
        {"input.jpg", {0, 0, 1456, 2184}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.page);
        const auto page = load(c.page);
        WsxImageFilter::Results results;
        OverscanRemovalImageFilter filter("overscanremoval");
        const auto cut = filter.run(page, results);
        int onPaper = 0;
        for (const Box& b : textPieces(page))
            onPaper +=
                b.left >= c.paper.left && b.right < c.paper.right && b.top >= c.paper.top && b.bottom < c.paper.bottom;
        const int kept = int(textPieces(cut).size());
        EXPECT_GE(kept, onPaper * 97 / 100) << "of " << onPaper;
        std::printf("%s: %dx%d -> %dx%d, text pieces %d of %d\n", c.page, page->getImageInfo()->width,
                    page->getImageInfo()->height, cut->getImageInfo()->width, cut->getImageInfo()->height, kept,
                    onPaper);
    }
}

namespace
{
// A page as it came, its grey copy and its bitonal copy as the agent's own
// threshold makes it (a bitonal page only as it came).
std::vector<std::pair<const char*, std::shared_ptr<WsxImage>>> kinds(const std::shared_ptr<WsxImage>& page)
{
    const auto info = page->getImageInfo();
    std::vector<std::pair<const char*, std::shared_ptr<WsxImage>>> all{{"as it came", page}};
    if (info->colorFormat->isBitonal())
        return all;
    const auto bitmap = ImageConverter::getCGImage(page);
    const std::size_t width = bitmap->getWidth(), height = bitmap->getHeight();
    all.emplace_back("grey", testimages::image(ImageConverter::createGrayCGImage(
                                                   ImageConverter::convertImageToGrayBuffer(bitmap), width, height),
                                               info->xdpi, info->ydpi));
    const auto packed = platform::makePixelsFrom(ImageConverter::convertImageToBinaryBuffer(bitmap, false, true));
    all.emplace_back("bitonal", testimages::image(platform::Bitmap::create(width, height, platform::PixelFormat::Gray1,
                                                                           (width + 7) / 8, packed),
                                                  info->xdpi, info->ydpi, true));
    return all;
}
} // namespace

// The dark surround of a photographed or scanned page goes and the paper
// stays, in each kind of the page. The paper's box (right and bottom
// exclusive) is measured by hand: all the paper in the picture, a facing
// page and the edges of the sheets beneath included; the dark desk, cover,
// lid or scanner border around it is surround. Per side, at most 5 % of the
// picture's width or height of surround is left, and the cut reaches at
// most 1.5 % into the paper (where a torn or curved edge juts out alone);
// no text piece of the paper is lost.
TEST(RealPages, OverscanRemovesTheSurround)
{
    struct Case
    {
        const char* page;
        Box paper;
    } cases[] = {
        {"linguistics_thesis_a.jpg", {0, 0, 1130, 1510}},  // desk photo, shaded page, sheets beneath
        {"pancrazi.15.jpg", {0, 0, 640, 832}},             // open book, its top edge curved
        {"input.jpg", {0, 39, 1410, 2180}},                // book page, cover and table around it
        {"boxedpage.jpg", {3, 2, 409, 479}},               // open book held by a thumb
        {"lyra.036.jpg", {30, 2, 713, 768}},               // open book, cover at the left
        {"cavalerie.29.jpg", {0, 0, 892, 1252}},           // book page, dark fore-edge at the right
        {"lapide.052.100.jpg", {30, 0, 861, 1308}},        // dark strip at the left
        {"170025120000003_0074.jpg", {0, 14, 2717, 3941}}, // manuscript, wavy scanner border
        {"deskew-3.png", {0, 0, 1239, 1748}},              // turned sheet, black wedges
        {"deskew-4.png", {44, 53, 1241, 1600}},            // turned torn sheet, glare on the lid
    };
    for (const Case& c : cases)
    {
        const auto page = load(c.page);
        // The text pieces on the paper; a sliver on the picture's outermost
        // line is the rim the threshold draws along the edge.
        const int width = page->getImageInfo()->width, height = page->getImageInfo()->height;
        std::vector<Box> text;
        for (const Box& b : textPieces(page))
            if (b.left >= c.paper.left && b.top >= c.paper.top && b.right < c.paper.right &&
                b.bottom < c.paper.bottom && b.left > 0 && b.top > 0 && b.right < width - 1 && b.bottom < height - 1)
                text.push_back(b);
        for (const auto& [kind, copy] : kinds(page))
        {
            SCOPED_TRACE(std::string(c.page) + " " + kind);
            const tagRECT borders = OverscanRemovalImageFilter::borderWidths(copy);
            const Box cut{borders.left, borders.top, width - borders.right, height - borders.bottom};
            const int across[] = {width, height, width, height};
            // Positive: surround left; negative: paper cut away.
            const int left[] = {c.paper.left - cut.left, c.paper.top - cut.top, cut.right - c.paper.right,
                                cut.bottom - c.paper.bottom};
            for (int side = 0; side < 4; ++side)
            {
                EXPECT_LE(left[side], across[side] / 20) << "surround left on side " << side;
                EXPECT_GE(left[side], -across[side] * 15 / 1000) << "paper cut on side " << side;
            }
            const auto lost = std::count_if(text.begin(), text.end(), [&](const Box& b) {
                return b.left < cut.left || b.top < cut.top || b.right >= cut.right || b.bottom >= cut.bottom;
            });
            EXPECT_EQ(lost, 0) << "of " << text.size() << " text pieces";
        }
    }
}

// No page of text, print or handwriting, photographed or scanned, is blank
// at any level.
TEST(RealPages, NoTextPageIsBlank)
{
    for (const char* name :
         {"input.jpg", "lyra.036.jpg", "pancrazi.15.jpg", "boxedpage.jpg", "feyn.png", "t8087.png", "deskew-3.png",
          "deskew-4.png", "cavalerie.29.jpg", "pedante.079.jpg", "amoris.2.150.jpg", "lapide.052.100.jpg",
          "linguistics_thesis_a.jpg", "170025120000003_0074.jpg", "imgsrcE001.png"})
    {
        const auto page = load(name);
        for (int level = 0; level <= 4; ++level)
        {
            BlankPageImageFilter filter("blank", {{"DirtyLevel", std::to_string(level)}});
            EXPECT_FALSE(filter.detectBlank(page)) << name << " at level " << level;
        }
    }
}

namespace
{
// A blank sheet as a scanner with dirty glass gives it, made from real
// material: rows 14 to 127 of deskew-1.png (the clean paper above the
// letterhead, with the scanner's own specks) mirrored down to the page's
// 6172 rows (every other copy upside down, so each seam joins a row to
// itself), at the file's resolution. Two faint streaks run down its whole
// length, one 1 pixel wide at 5/16 of the width and one 2 pixels wide at
// 11/16, which the 1-bit threshold caught only in pieces of 2 to 12 rows (in
// about a fifth and a twelfth of the rows): 0.009 % of the page. With
// `typedLines` the rows 2440 to 2620 of the letter (two typed lines) are put
// back in their place.
struct StreakedSheet
{
    std::shared_ptr<WsxImage> page;
    double streakShare; // of the page's pixels
};

StreakedSheet streakedSheet(bool typedLines)
{
    const auto letter = load("deskew-1.png");
    const auto bitmap = ImageConverter::getCGImage(letter);
    const int width = int(bitmap->getWidth()), height = int(bitmap->getHeight());
    const std::vector<std::uint8_t> ink = ImageConverter::convertImageToInkBuffer(bitmap);
    const int stride = (width + 7) / 8;
    const int top = 14, rows = 114;
    auto sourceRow = [&](int y) {
        if (typedLines && y >= 2440 && y < 2620)
            return y;
        const int k = y % (2 * rows);
        return top + (k < rows ? k : 2 * rows - 1 - k);
    };
    std::vector<bool> streak(std::size_t(width) * height, false);
    std::minstd_rand pieces(7);
    auto drawStreak = [&](int left, int thickness, double share) {
        for (int y = 0; y < height;)
        {
            const int piece = 2 + int(pieces() % 11);
            for (int end = std::min(height, y + piece); y < end; ++y)
                for (int x = left; x < left + thickness; ++x)
                    streak[std::size_t(y) * width + x] = true;
            y += int(piece * (1 - share) / share * (0.5 + double(pieces() % 1000) / 1000));
        }
    };
    drawStreak(width * 5 / 16, 1, 0.2);
    drawStreak(width * 11 / 16, 2, 0.087);
    const double streakShare = double(std::count(streak.begin(), streak.end(), true)) / (double(width) * height);
    return {testimages::image(testimages::bits(std::size_t(width), std::size_t(height),
                                               [&](int x, int y) {
                                                   const std::size_t at = std::size_t(sourceRow(y)) * stride + x / 8;
                                                   return !((ink[at] >> (7 - x % 8)) & 1) &&
                                                          !streak[std::size_t(y) * width + x];
                                               }),
                              letter->getImageInfo()->xdpi, letter->getImageInfo()->ydpi, true),
            streakShare};
}
} // namespace

// Thin page-long streaks are no writing: the streaked sheet is blank at every
// level; the same sheet with two typed lines is not blank at levels 0 to 3
// (level 4 lets two lines of writing pass).
TEST(RealPages, StreakedSheetIsBlank)
{
    const StreakedSheet sheet = streakedSheet(false);
    EXPECT_NEAR(sheet.streakShare, 0.00009, 0.00002);
    const StreakedSheet typed = streakedSheet(true);
    for (int level = 0; level <= 4; ++level)
    {
        BlankPageImageFilter filter("blank", {{"DirtyLevel", std::to_string(level)}});
        EXPECT_TRUE(filter.detectBlank(sheet.page)) << "at level " << level;
        if (level <= 3)
        {
            EXPECT_FALSE(filter.detectBlank(typed.page)) << "at level " << level;
        }
    }
}

namespace
{
// A grey page: `sheet` with `piece` of `source` (left, top, right, bottom,
// right and bottom exclusive) put on it at (x, y) as ink on paper would lie:
// each pixel darkened by the piece's grey over its paper's (the median of
// the piece).
std::shared_ptr<WsxImage> withWriting(const std::shared_ptr<WsxImage>& sheet, const std::shared_ptr<WsxImage>& source,
                                      Box piece, int x, int y)
{
    const auto sheetBitmap = ImageConverter::getCGImage(sheet);
    const int width = int(sheetBitmap->getWidth()), height = int(sheetBitmap->getHeight());
    const std::vector<std::uint8_t> paper = ImageConverter::convertImageToGrayBuffer(sheetBitmap);
    const auto sourceBitmap = ImageConverter::getCGImage(source);
    const int sourceWidth = int(sourceBitmap->getWidth());
    const std::vector<std::uint8_t> ink = ImageConverter::convertImageToGrayBuffer(sourceBitmap);
    std::vector<std::uint8_t> values;
    for (int v = piece.top; v < piece.bottom; ++v)
        for (int u = piece.left; u < piece.right; ++u)
            values.push_back(ink[std::size_t(v) * sourceWidth + u]);
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    const double level = std::max(1, int(values[values.size() / 2]));
    return testimages::image(
        testimages::gray(std::size_t(width), std::size_t(height),
                         [&](int px, int py) {
                             const int u = px - x + piece.left, v = py - y + piece.top;
                             const double sheetValue = paper[std::size_t(py) * width + px];
                             if (u < piece.left || u >= piece.right || v < piece.top || v >= piece.bottom)
                                 return std::uint8_t(sheetValue);
                             const double darkening = std::min(1.0, ink[std::size_t(v) * sourceWidth + u] / level);
                             return std::uint8_t(std::lround(sheetValue * darkening));
                         }),
        sheet->getImageInfo()->xdpi, sheet->getImageInfo()->ydpi);
}

// The page as the agent's own threshold makes it bitonal: what the blank
// test reads of it, once, for a test at every level.
std::shared_ptr<WsxImage> bitonalCopy(const std::shared_ptr<WsxImage>& page)
{
    const auto bitmap = ImageConverter::getCGImage(page);
    const std::size_t width = bitmap->getWidth(), height = bitmap->getHeight();
    const auto packed = platform::makePixelsFrom(ImageConverter::convertImageToBinaryBuffer(bitmap, false, true));
    return testimages::image(
        platform::Bitmap::create(width, height, platform::PixelFormat::Gray1, (width + 7) / 8, packed),
        page->getImageInfo()->xdpi, page->getImageInfo()->ydpi, true);
}
} // namespace

// A real scan of a blank sheet: faint streaks where the scanner's sensor
// segments meet, which the threshold catches in pieces down the page and as
// rows of small marks beside them, specks, and the printing of the
// scanner's frame in the four corners (0.26 % of the page after the
// threshold). It is blank at every level, as it came and as the threshold
// makes it. Writing from real pages put on it is not blank at levels 0 to 2
// (level 3 tolerates a band of inked rows, and each makes one): a two-line
// copyright note in small italic print (feyn.png), and three handwritten
// words (the manuscript's "once Agosto mil").
TEST(RealPages, RealStreakedSheetIsBlankWritingOnItIsNot)
{
    const auto sheet = load("blank-sheet-streaks.png");
    EXPECT_TRUE(BlankPageImageFilter("blank").detectBlank(sheet));
    const auto note = withWriting(sheet, load("feyn.png"), {100, 3018, 1000, 3106}, 800, 2600);
    const auto words = withWriting(sheet, load("170025120000003_0074.jpg"), {850, 2795, 1530, 2868}, 900, 1400);
    struct Case
    {
        const char* what;
        std::shared_ptr<WsxImage> page;
        int notBlankUpTo; // -1: blank at every level
    } cases[] = {
        {"the sheet", bitonalCopy(sheet), -1},
        {"a two-line copyright note", bitonalCopy(note), 2},
        {"three handwritten words", bitonalCopy(words), 2},
    };
    for (const Case& c : cases)
        for (int level = 0; level <= 4; ++level)
        {
            BlankPageImageFilter filter("blank", {{"DirtyLevel", std::to_string(level)}});
            if (level <= c.notBlankUpTo)
            {
                EXPECT_FALSE(filter.detectBlank(c.page)) << c.what << " at level " << level;
            }
            else if (c.notBlankUpTo < 0)
            {
                EXPECT_TRUE(filter.detectBlank(c.page)) << c.what << " at level " << level;
            }
        }
}

// ---- binarisation of grey and colour pages ----------------------------------

namespace
{
// The threshold and hole filling on the page's grey as they are, with no
// lifting of its light: what an evenly lit page must still come out as.
std::vector<std::uint8_t> unliftedBinarisation(const platform::BitmapRef& bitmap)
{
    std::vector<std::uint8_t> gray = ImageConverter::convertImageToGrayBuffer(bitmap);
    imvora::RawImage raw(int(bitmap->getWidth()), int(bitmap->getHeight()), 1, gray.data());
    if (!raw.isBinary())
        raw.adaptiveThresholdScaledKernel(29, 6, true);
    return std::vector<std::uint8_t>(raw.data(), raw.data() + gray.size());
}

// The page photographed: a camera's flare of 35 levels plus the page's grey
// times a light that falls from 1 at the right edge to `dim` at the left
// (with dim 0.2, paper of 220 comes out at 70 and ink of 60 at 45).
std::shared_ptr<WsxImage> underLight(const std::vector<std::uint8_t>& gray, int width, int height, double dim)
{
    return testimages::image(testimages::gray(std::size_t(width), std::size_t(height), [&](int x, int y) {
        const double light = dim + (1 - dim) * x / (width - 1);
        return std::uint8_t(std::lround(35 + 0.8 * light * gray[std::size_t(y) * width + x]));
    }));
}

// The share of the reference's text pieces found again, each side within
// 2 pixels.
double piecesFoundAgain(const std::vector<Box>& reference, const std::vector<Box>& found)
{
    if (reference.empty())
        return 0;
    int again = 0;
    for (const Box& r : reference)
        again += std::any_of(found.begin(), found.end(), [&](const Box& f) {
            return std::abs(f.left - r.left) <= 2 && std::abs(f.top - r.top) <= 2 && std::abs(f.right - r.right) <= 2 &&
                   std::abs(f.bottom - r.bottom) <= 2;
        });
    return double(again) / double(reference.size());
}
} // namespace

// Pages whose light is even come out of the binarisation exactly as the
// threshold and hole filling alone make them: real scans and evenly lit
// photographs, and the drawn scans of the other filter tests (streaks, edge
// shadows, dark surrounds).
TEST(RealPagesBinarisation, EvenlyLitPagesComeOutAsBefore)
{
    std::vector<std::pair<std::string, std::shared_ptr<WsxImage>>> pages;
    for (const char* name : {"amoris.2.150.jpg", "lapide.052.100.jpg", "pedante.079.jpg", "170025120000003_0074.jpg",
                             "input.jpg", "boxedpage.jpg", "lyra.036.jpg"})
        pages.emplace_back(name, load(name));
    vexaqatest::InkPage sheet(1000, 1300, 150);
    vexaqatest::drawText(sheet, 120, 1200);
    scannedpages::Scan streaked, shadowedLeft, shadowedTop, onTable, underLid;
    streaked.streaks = {300, 700};
    shadowedLeft.leftShadow = 8;
    shadowedTop.topShadow = 10;
    onTable.surroundLeft = 70, onTable.surroundTop = 45, onTable.surroundRight = 55, onTable.surroundBottom = 60;
    underLid.surroundRight = 90, underLid.surroundBottom = 75, underLid.surroundLeft = 30, underLid.surround = 25;
    for (const auto& [what, scan] :
         {std::pair{"drawn scan", scannedpages::Scan{}}, std::pair{"streaked", streaked},
          std::pair{"shadow at the left", shadowedLeft}, std::pair{"shadow at the top", shadowedTop},
          std::pair{"on a table", onTable}, std::pair{"under the lid", underLid}})
    {
        pages.emplace_back(what, scannedpages::scannedGrey(sheet, scan, 150));
        pages.emplace_back(std::string(what) + " in colour", scannedpages::scannedColour(sheet, scan, 150));
    }
    for (const auto& [what, page] : pages)
    {
        SCOPED_TRACE(what);
        const auto bitmap = ImageConverter::getCGImage(page);
        EXPECT_TRUE(ImageConverter::convertImageToBinaryBuffer(bitmap, false, false) == unliftedBinarisation(bitmap));
    }
}

// A real scan under a photograph's uneven light reads nearly as it does under
// even light. The measure, standing in for an OCR engine's word recall: the
// share of the text pieces of the evenly lit page's binarisation that come
// out again, each side within 2 pixels, from the shaded page's (the evenly
// lit page's own is 1). Without the lifting of the light the shaded third
// loses its text (0.70 and 0.88 here); with it 0.954 and 0.963 come back,
// the rest mostly letters a pixel thinner or broken where the shade is
// deepest (an exact division by the known light would give 0.99). Lifting
// the deepest shade fully gains about 0.01 here but speckles a real
// photograph's shaded margin (ShadedPaperStaysClear).
TEST(RealPagesBinarisation, ShadedScanReadsAsUnderEvenLight)
{
    for (const char* name : {"lapide.052.100.jpg", "amoris.2.150.jpg"})
    {
        SCOPED_TRACE(name);
        const auto bitmap = ImageConverter::getCGImage(load(name));
        const int width = int(bitmap->getWidth()), height = int(bitmap->getHeight());
        const std::vector<std::uint8_t> gray = ImageConverter::convertImageToGrayBuffer(bitmap);
        const std::vector<Box> reference = textPieces(underLight(gray, width, height, 1.0));
        ASSERT_GT(reference.size(), 500u);
        const auto shaded = underLight(gray, width, height, 0.2);
        const double found = piecesFoundAgain(reference, textPieces(shaded));
        EXPECT_GE(found, 0.95);

        const std::vector<std::uint8_t> unlifted = unliftedBinarisation(ImageConverter::getCGImage(shaded));
        const auto unliftedPage =
            testimages::image(testimages::gray(std::size_t(width), std::size_t(height),
                                               [&](int x, int y) { return unlifted[std::size_t(y) * width + x]; }));
        const double foundUnlifted = piecesFoundAgain(reference, textPieces(unliftedPage));
        EXPECT_GE(found, foundUnlifted + 0.04);
        std::printf("%s: %zu text pieces; found again %.3f, without lifting the light %.3f\n", name, reference.size(),
                    found, foundUnlifted);
    }
}

// The desk photograph: blank paper between and beside the text, in light and
// in shade, comes out white. Lifting the shaded margin beside the table as far
// as its level asks turns its paper grain into specks (1 per cent black).
TEST(RealPagesBinarisation, ShadedPaperStaysClear)
{
    const auto bitmap = ImageConverter::getCGImage(load("linguistics_thesis_a.jpg"));
    ASSERT_EQ(bitmap->getWidth(), 1152u);
    const std::vector<std::uint8_t> binary = ImageConverter::convertImageToBinaryBuffer(bitmap, false, false);
    const struct
    {
        const char* what;
        Box area;
    } blank[] = {{"right of the heading", {580, 180, 1040, 250}},        {"above the table", {620, 380, 1040, 420}},
                 {"between the table's columns", {700, 460, 740, 1180}}, {"right of the table", {900, 480, 1040, 1260}},
                 {"the shaded margin", {1000, 300, 1080, 1300}},         {"under the table", {300, 1320, 900, 1350}}};
    for (const auto& [what, area] : blank)
    {
        SCOPED_TRACE(what);
        long long black = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                black += binary[std::size_t(y) * bitmap->getWidth() + std::size_t(x)] == 0;
        EXPECT_LE(double(black) / double((area.right - area.left) * (area.bottom - area.top)), 0.002);
    }
}
