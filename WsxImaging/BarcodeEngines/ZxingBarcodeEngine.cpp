#include "WsxImaging/BarcodeEngines/ZxingBarcodeEngine.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/BarcodeEngines/ContentAreas.h"
#include "WsxImaging/BarcodeEngines/ReadingImages.h"
#include "WsxImaging/BarcodeEngines/SymbolWindows.h"
#include "WsxImaging/ImageConverter.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

namespace wsximaging
{
namespace barcode
{
using ZXing::BarcodeFormat;
using ZXing::BarcodeFormats;

namespace
{
constexpr BarcodeFormat kEanUpc[] = {BarcodeFormat::EAN8, BarcodeFormat::EAN13, BarcodeFormat::UPCA,
                                     BarcodeFormat::UPCE};

bool isEanUpc(BarcodeFormat format)
{
    return std::find(std::begin(kEanUpc), std::end(kEanUpc), format) != std::end(kEanUpc);
}

bool overlaps(const DecodedSymbol& a, const DecodedSymbol& b)
{
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
           b.top < a.top + a.height;
}

// The share of `inner` that `outer` covers.
double coverage(const SymbolWindow& inner, const DecodedSymbol& outer)
{
    const int x0 = std::max(inner.x, outer.left), y0 = std::max(inner.y, outer.top);
    const int x1 = std::min(inner.x + inner.width, outer.left + outer.width);
    const int y1 = std::min(inner.y + inner.height, outer.top + outer.height);
    if (x1 <= x0 || y1 <= y0)
        return 0;
    return double(x1 - x0) * double(y1 - y0) / (double(inner.width) * double(inner.height));
}

// The box of `position`: left, top, right, bottom (inclusive).
std::array<int, 4> boxOf(const ZXing::Position& position)
{
    std::array<int, 4> box{position[0].x, position[0].y, position[0].x, position[0].y};
    for (int i = 1; i < 4; ++i)
    {
        box[0] = std::min(box[0], position[i].x), box[1] = std::min(box[1], position[i].y);
        box[2] = std::max(box[2], position[i].x), box[3] = std::max(box[3], position[i].y);
    }
    return box;
}

// `scaleX` and `scaleY` are the sizes of a pixel read in page pixels (a
// reduced layer: 3; an enlarged window: 1/3).
DecodedSymbol toDecoded(const ZXing::Result& result, int offsetX, int offsetY, double scaleX, double scaleY)
{
    DecodedSymbol symbol;
    symbol.format = result.format();
    symbol.text = result.text();
    symbol.symbologyIdentifier = result.symbologyIdentifier();
    const auto& position = result.position();
    const auto [x0, y0, x1, y1] = boxOf(position);
    // Linear readers report the first and the last pixel of the bars; matrix
    // readers the outer corners of the modules.
    const int inclusive = (BarcodeFormats(symbol.format) & BarcodeFormat::LinearCodes).empty() ? 0 : 1;
    symbol.left = int(std::floor(x0 * scaleX)) + offsetX;
    symbol.top = int(std::floor(y0 * scaleY)) + offsetY;
    symbol.width = std::max(1, int(std::lround((x1 - x0 + inclusive) * scaleX)));
    symbol.height = std::max(1, int(std::lround((y1 - y0 + inclusive) * scaleY)));
    symbol.orientation = result.orientation();
    return symbol;
}

bool isLinear(BarcodeFormat format)
{
    return !(BarcodeFormats(format) & BarcodeFormat::LinearCodes).empty();
}

// True when `longer` is `shorter` read with its add-on.
bool withAddOn(const DecodedSymbol& longer, const DecodedSymbol& shorter)
{
    return longer.format == shorter.format && longer.text.size() > shorter.text.size() + 1 &&
           longer.text.compare(0, shorter.text.size() + 1, shorter.text + " ") == 0;
}

// Two linear reads whose rectangles share half of the smaller one or more
// are of one symbol.
bool sameLinearSymbol(const DecodedSymbol& a, const DecodedSymbol& b)
{
    if (!isLinear(a.format) || !isLinear(b.format))
        return false;
    const long x0 = std::max(a.left, b.left), y0 = std::max(a.top, b.top);
    const long x1 = std::min(a.left + a.width, b.left + b.width), y1 = std::min(a.top + a.height, b.top + b.height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    return 2 * (x1 - x0) * (y1 - y0) >= std::min(long(a.width) * a.height, long(b.width) * b.height);
}

// Adds `symbol` unless it is known: the same format and text on an
// overlapping rectangle, or, for a linear symbol, any other text read
// earlier in its place (a symbol gives one result: the first read, on the
// fullest resolution, is kept; the same read with its add-on stays beside
// it, to be joined later). True when it was new.
bool addSymbol(DecodedSymbol symbol, std::vector<DecodedSymbol>& symbols)
{
    const bool known = std::any_of(symbols.begin(), symbols.end(), [&](const DecodedSymbol& s) {
        if (s.format == symbol.format && s.text == symbol.text && overlaps(s, symbol))
            return true;
        return sameLinearSymbol(s, symbol) && !withAddOn(s, symbol) && !withAddOn(symbol, s);
    });
    if (!known)
        symbols.push_back(std::move(symbol));
    return !known;
}

// Appends the results not known yet; returns how many were new.
std::size_t appendResults(const ZXing::Results& results, int offsetX, int offsetY, double scaleX, double scaleY,
                          std::vector<DecodedSymbol>& symbols)
{
    std::size_t added = 0;
    for (const ZXing::Result& result : results)
        if (result.isValid())
            added += addSymbol(toDecoded(result, offsetX, offsetY, scaleX, scaleY), symbols);
    return added;
}

// True when most of the page is dark (white symbols on black).
bool mostlyDark(const platform::ImageView& view)
{
    std::size_t darkCount = 0;
    for (std::size_t y = 0; y < view.height(); ++y)
    {
        const std::uint8_t* row = view.row(y);
        for (std::size_t x = 0; x < view.width(); ++x)
            darkCount += row[x] < 128;
    }
    return darkCount * 2 > view.width() * view.height();
}

// ZXing's view on the same pixels.
ZXing::ImageView zxingView(const platform::ImageView& view)
{
    return ZXing::ImageView(view.row(0), int(view.width()), int(view.height()), ZXing::ImageFormat::Lum,
                            int(view.rowStride()), int(view.pixStride()));
}

// The corners of `position` turned half a turn about the centre of a
// picture of `width` x `height`.
ZXing::Position turnedHalf(const ZXing::Position& position, int width, int height)
{
    ZXing::Position turned = position;
    for (int i = 0; i < 4; ++i)
        turned[i] = {width - 1 - position[i].x, height - 1 - position[i].y};
    return turned;
}

// True when `text` reads as PDF417 in a window of `view` about `position`.
bool pdf417ReadsNear(const ZXing::ImageView& view, const ZXing::Position& position, const std::string& text,
                     const ZXing::DecodeHints& hints)
{
    const auto [x0, y0, x1, y1] = boxOf(position);
    // Room for the quiet zone and for a box drawn a little short.
    const int margin = std::max(16, std::max(x1 - x0, y1 - y0) / 4);
    const int left = std::max(0, x0 - margin), top = std::max(0, y0 - margin);
    const int right = std::min(view.width(), x1 + margin + 1), bottom = std::min(view.height(), y1 + margin + 1);
    if (right <= left || bottom <= top)
        return false;
    const ZXing::Results results = ZXing::ReadBarcodes(view.cropped(left, top, right - left, bottom - top), hints);
    return std::any_of(results.begin(), results.end(),
                       [&](const ZXing::Result& r) { return r.isValid() && r.text() == text; });
}

// ZXing 1.4 reports a PDF417 symbol it found only after turning the picture
// a quarter and then half a turn at its place in the picture turned half a
// turn (about the centre), its orientation half a turn off. So a PDF417
// read standing on its side (the only reads that take that way) away from
// the centre is read again about the place reported; when it is not there
// but about that place turned back, it takes that place.
void settlePdf417Places(const platform::ImageView& view, ZXing::Results& results, ZXing::DecodeHints hints)
{
    hints.setFormats(BarcodeFormat::PDF417);
    const ZXing::ImageView pixels = zxingView(view);
    for (ZXing::Result& result : results)
    {
        const int sideways = std::abs(std::abs(result.orientation()) - 90);
        if (!result.isValid() || result.format() != BarcodeFormat::PDF417 || sideways > 45)
            continue;
        const ZXing::Position reported = result.position();
        const ZXing::Position turned = turnedHalf(reported, pixels.width(), pixels.height());
        const auto a = boxOf(reported), b = boxOf(turned);
        const bool apart = a[2] < b[0] || b[2] < a[0] || a[3] < b[1] || b[3] < a[1];
        if (apart && !pdf417ReadsNear(pixels, reported, result.text(), hints) &&
            pdf417ReadsNear(pixels, turned, result.text(), hints))
            result.setPosition(turned);
    }
}

std::set<BarcodeType> resolveWanted(const std::vector<BarcodeType>& required)
{
    std::set<BarcodeType> wanted;
    for (BarcodeType type : required)
    {
        if (type == BarcodeTypeAll)
        {
            for (const auto& entry : symMapWSX2ZXing())
                wanted.insert(entry.first);
        }
        else if (symMapWSX2ZXing().count(type))
            wanted.insert(type);
    }
    return wanted;
}
} // namespace

const std::map<BarcodeType, BarcodeFormats>& symMapWSX2ZXing()
{
    static const std::map<BarcodeType, BarcodeFormats> table = {
        {BarcodeTypeNone, BarcodeFormat::None},
        {BarcodeTypeEan8, BarcodeFormat::EAN8},
        {BarcodeTypeEan13, BarcodeFormat::EAN13},
        {BarcodeTypeCode39, BarcodeFormat::Code39},
        {BarcodeTypeInterleaved2of5, BarcodeFormat::ITF},
        {BarcodeTypeCodabar, BarcodeFormat::Codabar},
        {BarcodeTypeUpcE, BarcodeFormat::UPCE},
        {BarcodeTypeCode93, BarcodeFormat::Code93},
        {BarcodeTypeCode128, BarcodeFormat::Code128},
        {BarcodeTypeUpcA, BarcodeFormat::UPCA},
        {BarcodeTypeEanAddOn2, BarcodeFormat::EAN8 | BarcodeFormat::EAN13 | BarcodeFormat::UPCA | BarcodeFormat::UPCE},
        {BarcodeTypeEanAddOn5, BarcodeFormat::EAN8 | BarcodeFormat::EAN13 | BarcodeFormat::UPCA | BarcodeFormat::UPCE},
        {BarcodeTypePdf417, BarcodeFormat::PDF417},
        {BarcodeTypeGs1128, BarcodeFormat::Code128},
        {BarcodeTypeAztec, BarcodeFormat::Aztec},
        {BarcodeTypeDataMatrix, BarcodeFormat::DataMatrix},
        {BarcodeTypeQrCode, BarcodeFormat::QRCode},
    };
    return table;
}

BarcodeFormats convertSymbology(BarcodeType type)
{
    const auto& table = symMapWSX2ZXing();
    const auto it = table.find(type);
    return it == table.end() ? BarcodeFormats(BarcodeFormat::None) : it->second;
}

BarcodeType convertSymbology(BarcodeFormat format)
{
    for (const auto& entry : symMapWSX2ZXing())
        if (entry.second == BarcodeFormats(format) && format != BarcodeFormat::None)
            return entry.first;
    return BarcodeTypeNone;
}

std::vector<BarcodeType> ZxingBarcodeEngine::getSupportedSymbologies()
{
    std::vector<BarcodeType> types;
    for (const auto& entry : symMapWSX2ZXing())
        types.push_back(entry.first);
    return types;
}

void ZxingBarcodeEngine::setRequiredSymbologies(const std::vector<BarcodeType>& types)
{
    m_RequiredSymbologies = types;
}

BarcodeInfos toBarcodeInfos(const std::vector<DecodedSymbol>& symbols, const std::vector<BarcodeType>& required)
{
    const std::set<BarcodeType> wanted = resolveWanted(required);
    auto want = [&wanted](BarcodeType type) { return wanted.count(type) > 0; };
    BarcodeInfos infos;
    auto add = [&infos](BarcodeType type, const std::string& text, const DecodedSymbol& s) {
        auto info = std::make_shared<BarcodeInfo>();
        info->type = type;
        info->text = text;
        info->posX = s.left;
        info->posY = s.top;
        info->width = s.width;
        info->height = s.height;
        info->confidence = 100;
        info->orientation = calculateBarcodeOrientation(s.orientation * 100.0);
        infos.push_back(info);
    };

    for (const DecodedSymbol& s : symbols)
    {
        if (s.format == BarcodeFormat::Code128)
        {
            // A GS1-128 symbol is Code 128 starting with FNC1.
            const bool gs1 = s.symbologyIdentifier == "]C1";
            if (gs1 && want(BarcodeTypeGs1128))
                add(BarcodeTypeGs1128, s.text, s);
            else if (want(BarcodeTypeCode128))
                add(BarcodeTypeCode128, s.text, s);
            continue;
        }
        if (isEanUpc(s.format))
        {
            const std::size_t space = s.text.find(' ');
            if (space == std::string::npos)
            {
                // The same symbol is also reported with its add-on: keep that one.
                const bool hasAddOn = std::any_of(symbols.begin(), symbols.end(), [&](const DecodedSymbol& o) {
                    return o.format == s.format && o.text.size() > s.text.size() + 1 &&
                           o.text.compare(0, s.text.size() + 1, s.text + " ") == 0 && overlaps(o, s);
                });
                const BarcodeType type = convertSymbology(s.format);
                if (!hasAddOn && want(type))
                    add(type, s.text, s);
                continue;
            }
            const std::string main = s.text.substr(0, space), addOn = s.text.substr(space + 1);
            const BarcodeType type = convertSymbology(s.format);
            if (want(type))
                add(type, main, s);
            const BarcodeType addOnType = addOn.size() == 2 ? BarcodeTypeEanAddOn2 : BarcodeTypeEanAddOn5;
            if (want(addOnType))
                add(addOnType, addOn, s);
            continue;
        }
        const BarcodeType type = convertSymbology(s.format);
        if (type != BarcodeTypeNone && want(type))
            add(type, s.text, s);
    }
    std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) {
        return a->posY != b->posY ? a->posY < b->posY : a->posX < b->posX;
    });
    return infos;
}

namespace
{
// Sides of a layer above which ZXing reads a reduced copy too, and the
// reduction, as in ZXing's own defaults.
constexpr std::size_t kReduceAbove = 500;
// Thin linear symbols are enlarged this many times across their bars.
constexpr int kEnlarge = 3;
// Bounds the work of the window passes on a busy page.
constexpr std::size_t kMaxWindows = 48;
// Bounds the linear reads of one picture (symbols and repeated reads of one).
constexpr int kMaxLinearReads = 64;
constexpr int kMaxRepeatedReads = 8;

// Pages of at most this many pixels (A4, Letter and Legal at 600 dpi) are read
// whole at full resolution and in their reduced copies. ZXing costs up to a
// few hundred nanoseconds a pixel on grain, and more than its pixels' share
// on a large picture (the Data Matrix detector follows every long edge), so
// a larger page, and each of its reduced copies, is read only in its
// content areas (ContentAreas.h).
constexpr std::size_t kWholeReadPixels = 44000000;

// True when a symbol already read stands in `window`: for a Matrix window one
// that covers more than 0.3 of it (a cluster may hold a second symbol); for
// the others one whose overlap is at least half of the smaller of the two
// (a linear symbol's rectangle spans only the rows that were read).
bool alreadyRead(const SymbolWindow& window, const std::vector<DecodedSymbol>& symbols)
{
    return std::any_of(symbols.begin(), symbols.end(), [&](const DecodedSymbol& s) {
        if (window.kind == WindowKind::Matrix)
            return coverage(window, s) > 0.3;
        const int x0 = std::max(window.x, s.left), y0 = std::max(window.y, s.top);
        const int x1 = std::min(window.x + window.width, s.left + s.width);
        const int y1 = std::min(window.y + window.height, s.top + s.height);
        if (x1 <= x0 || y1 <= y0)
            return false;
        const double common = double(x1 - x0) * double(y1 - y0);
        const double smaller = std::min(double(window.width) * window.height, double(s.width) * s.height);
        return common >= 0.5 * smaller;
    });
}

class PageReader
{
public:
    PageReader(BarcodeFormats formats, bool addOns) : m_Formats(formats)
    {
        m_Hints.setTryHarder(true);
        m_Hints.setTryRotate(true);
        m_Hints.setTryDownscale(false);
        m_Hints.setMaxNumberOfSymbols(0xFF);
        if (addOns)
            m_Hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
    }

    std::vector<DecodedSymbol>& symbols() { return m_Symbols; }

    /// The page and its reduced layers, every requested format, as one plain
    /// ZXing read with its reduced copies would; on a page of more than
    /// kWholeReadPixels each layer only in its content areas.
    void readLayers(const platform::ImageView& page)
    {
        m_Page = &page;
        const bool large = page.width() * page.height() > kWholeReadPixels;
        auto readLayer = [&](const platform::ImageView& layer, double scale) {
            if (!large)
            {
                read(layer, m_Formats, true, 0, 0, scale, scale);
                return;
            }
            const ContentAreas areas = findContentAreas(layer);
            for (const SymbolWindow& area : areas.matrix)
                readPart(layer, area, BarcodeFormat::MatrixCodes, true, scale);
            for (const SymbolWindow& area : areas.linear)
                readPart(layer, area, BarcodeFormat::LinearCodes, true, scale);
        };
        readLayer(page, 1);
        GrayImage layer;
        double scale = 1;
        auto reducible = [](const platform::ImageView& v) {
            return std::max(v.width(), v.height()) > kReduceAbove && std::min(v.width(), v.height()) >= 3;
        };
        for (platform::ImageView current = page; reducible(current); current = layer.view())
        {
            layer = reduceByThree(current);
            scale *= 3;
            readLayer(layer.view(), scale);
        }
        m_Page = nullptr;
    }

    /// One window of `page` copied (inverted, enlarged) and read for `formats`.
    std::size_t readWindow(const platform::ImageView& page, const SymbolWindow& window, BarcodeFormats formats,
                           bool invert, int enlargeX, int enlargeY, bool rotate)
    {
        formats &= m_Formats;
        if (formats.empty())
            return 0;
        const GrayImage copy = copyWindow(page, window, invert, enlargeX, enlargeY);
        return read(copy.view(), formats, rotate, window.x, window.y, 1.0 / enlargeX, 1.0 / enlargeY);
    }

    /// A window of `picture` (a layer whose pixel is `scale` page pixels)
    /// read in place, without a copy.
    std::size_t readPart(const platform::ImageView& picture, const SymbolWindow& window, BarcodeFormats formats,
                         bool rotate, double scale = 1)
    {
        formats &= m_Formats;
        if (formats.empty())
            return 0;
        const platform::ImageView part = picture.cropped(std::size_t(window.x), std::size_t(window.y),
                                                         std::size_t(window.width), std::size_t(window.height));
        return read(part, formats, rotate, int(std::lround(window.x * scale)), int(std::lround(window.y * scale)),
                    scale, scale);
    }

private:
    std::size_t read(const platform::ImageView& view, BarcodeFormats formats, bool rotate, int offsetX, int offsetY,
                     double scaleX, double scaleY)
    {
        ZXing::DecodeHints hints = m_Hints;
        hints.setTryRotate(rotate);
        std::size_t added = 0;
        const BarcodeFormats matrix = formats & BarcodeFormat::MatrixCodes;
        if (!matrix.empty())
        {
            hints.setFormats(matrix);
            ZXing::Results results = ZXing::ReadBarcodes(zxingView(view), hints);
            settlePdf417Places(view, results, hints);
            added += appendResults(results, offsetX, offsetY, scaleX, scaleY, m_Symbols);
        }
        const BarcodeFormats linear = formats & BarcodeFormat::LinearCodes;
        if (!linear.empty())
        {
            hints.setFormats(linear);
            added += readLinearOneByOne(view, hints, offsetX, offsetY, scaleX, scaleY);
        }
        return added;
    }

    // ZXing 1.4 aborts the process when one read meets two linear symbols of
    // the same format and text (a failed assertion while it merges them), so
    // linear symbols are read one per call, each painted white in a copy
    // before the next call, until a call finds none. A read reports the rows
    // it decoded; the symbol's rectangle follows its bars to their ends.
    std::size_t readLinearOneByOne(const platform::ImageView& view, ZXing::DecodeHints hints, int offsetX, int offsetY,
                                   double scaleX, double scaleY)
    {
        hints.setMaxNumberOfSymbols(1);
        std::size_t added = 0;
        GrayImage painted;
        platform::ImageView current = view;
        std::vector<DecodedSymbol> seenHere;
        // A symbol read again on rows past its painted area is painted again;
        // a run of such repeats ends the reading.
        for (int round = 0, repeats = 0; round < kMaxLinearReads && repeats < kMaxRepeatedReads; ++round)
        {
            const ZXing::Results results = ZXing::ReadBarcodes(zxingView(current), hints);
            if (results.empty())
                break;
            if (painted.width() == 0)
            {
                painted = copyWindow(view, {0, 0, int(view.width()), int(view.height())}, false, 1, 1);
                current = painted.view();
            }
            for (const ZXing::Result& result : results)
            {
                const auto& position = result.position();
                const auto [x0, y0, x1, y1] = boxOf(position);
                // The reader scanned along rows when its line runs more across than down.
                const auto along = position.topRight() - position.topLeft();
                const bool barsUpright = std::abs(along.x) >= std::abs(along.y);
                const SymbolWindow area = linearSymbolArea(current, {x0, y0, x1 - x0 + 1, y1 - y0 + 1}, barsUpright);
                if (result.isValid())
                {
                    DecodedSymbol symbol = toDecoded(result, offsetX, offsetY, scaleX, scaleY);
                    symbol.left = int(std::floor(area.x * scaleX)) + offsetX;
                    symbol.top = int(std::floor(area.y * scaleY)) + offsetY;
                    symbol.width = std::max(1, int(std::lround(area.width * scaleX)));
                    symbol.height = std::max(1, int(std::lround(area.height * scaleY)));
                    if (!provenEnough(symbol, scaleX, scaleY))
                        ++repeats;
                    else
                    {
                        repeats = addSymbol(symbol, seenHere) ? 0 : repeats + 1;
                        added += addSymbol(std::move(symbol), m_Symbols);
                    }
                }
                // A margin of two pixels for the grey edge of the bars.
                painted.fill({area.x - 2, area.y - 2, area.width + 4, area.height + 4}, 255);
            }
        }
        return added;
    }

    // Interleaved 2 of 5 is proven by its start and stop patterns alone, and
    // the grid of a reduced copy can draw its bars out of cross hatching: read
    // in a layer reduced `scale` times, it counts only when the page reduced
    // as much on the grids a third and two thirds of a reduced pixel further
    // on reads the same there too (a symbol does on any grid).
    bool provenEnough(const DecodedSymbol& symbol, double scaleX, double scaleY) const
    {
        if (symbol.format != BarcodeFormat::ITF || scaleX <= 1 || scaleX != scaleY || !m_Page)
            return true;
        const int factor = int(std::lround(scaleX));
        const platform::ImageView& page = *m_Page;
        const int margin = std::max(symbol.width, symbol.height) / 4 + 4 * factor;
        const int left = std::max(0, symbol.left - margin), top = std::max(0, symbol.top - margin);
        const int right = std::min(int(page.width()), symbol.left + symbol.width + margin);
        const int bottom = std::min(int(page.height()), symbol.top + symbol.height + margin);
        ZXing::DecodeHints hints = m_Hints;
        hints.setFormats(BarcodeFormat::ITF);
        hints.setMaxNumberOfSymbols(1);
        for (const int shift : {factor / 3, 2 * factor / 3})
        {
            if (right - left - shift < 3 * factor || bottom - top - shift < 3 * factor)
                return false;
            GrayImage reduced =
                reduceByThree(page.cropped(std::size_t(left + shift), std::size_t(top + shift),
                                           std::size_t(right - left - shift), std::size_t(bottom - top - shift)));
            for (int f = 3; f < factor; f *= 3)
                reduced = reduceByThree(reduced.view());
            const ZXing::Results again = ZXing::ReadBarcodes(zxingView(reduced.view()), hints);
            if (std::none_of(again.begin(), again.end(),
                             [&](const ZXing::Result& r) { return r.isValid() && r.text() == symbol.text; }))
                return false;
        }
        return true;
    }

    BarcodeFormats m_Formats;
    ZXing::DecodeHints m_Hints;
    std::vector<DecodedSymbol> m_Symbols;
    // The full-resolution picture readLayers reads, while it does.
    const platform::ImageView* m_Page = nullptr;
};
} // namespace

BarcodeInfos ZxingBarcodeEngine::readBarcodes(const std::shared_ptr<WsxImage>& page)
{
    const std::set<BarcodeType> wanted = resolveWanted(m_RequiredSymbologies);
    BarcodeFormats formats;
    for (BarcodeType type : wanted)
        formats |= convertSymbology(type);
    // An empty format set would make ZXing read every format.
    if (formats.empty())
        return {};

    const platform::BitmapRef bitmap = ImageConverter::getCGImage(page);
    PageReader reader(formats, wanted.count(BarcodeTypeEanAddOn2) || wanted.count(BarcodeTypeEanAddOn5));
    try
    {
        platform::BitmapRef storage;
        const platform::ImageView gray = grayPage(bitmap, storage);
        // The whole page as it is, then inverted when it is mostly dark: a
        // photograph on a dark ground keeps its dark-on-light symbols.
        reader.readLayers(gray);
        const bool darkPage = mostlyDark(gray);
        if (darkPage)
        {
            SymbolWindow whole{0, 0, int(gray.width()), int(gray.height())};
            const GrayImage inverted = copyWindow(gray, whole, true, 1, 1);
            reader.readLayers(inverted.view());
        }

        const BarcodeFormats centred = BarcodeFormat::DataMatrix | BarcodeFormat::Aztec;
        const BarcodeFormats linear = BarcodeFormat::LinearCodes;
        std::size_t windowsRead = 0;
        for (const SymbolWindow& window : findCandidateWindows(gray))
        {
            // A cluster that is a symbol already read needs no second look.
            if (windowsRead >= kMaxWindows || alreadyRead(window, reader.symbols()))
                continue;
            ++windowsRead;
            switch (window.kind)
            {
            case WindowKind::Matrix:
                // The Data Matrix and Aztec readers look about the centre only.
                reader.readPart(gray, window, centred, false);
                break;
            case WindowKind::BarsAcross:
                if (!reader.readWindow(gray, window, linear, false, kEnlarge, 1, false))
                    reader.readWindow(gray, window, linear, true, kEnlarge, 1, false);
                break;
            case WindowKind::BarsDown:
                if (!reader.readWindow(gray, window, linear, false, 1, kEnlarge, true))
                    reader.readWindow(gray, window, linear, true, 1, kEnlarge, true);
                break;
            case WindowKind::Dark:
                // A light-on-dark symbol on a light page.
                if (!darkPage)
                    reader.readWindow(gray, window, formats, true, 1, 1, true);
                break;
            }
        }
    }
    catch (const WsxException&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        throw WsxException(WsxException::UnknownError, e.what());
    }
    return toBarcodeInfos(reader.symbols(), m_RequiredSymbologies);
}
} // namespace barcode
} // namespace wsximaging
