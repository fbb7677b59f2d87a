#include "WsxImaging/BarcodeEngines/WsxBarcodeEngine.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/BarcodeEngines/BarFrame.h"
#include "WsxImaging/BarcodeEngines/BarRegions.h"
#include "WsxImaging/BarcodeEngines/BarRuns.h"
#include "WsxImaging/BarcodeEngines/HeightModulatedReader.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeReader.h"
#include "WsxImaging/BarcodeEngines/PharmacodeReader.h"
#include "WsxImaging/BarcodeEngines/RowSymbolReader.h"
#include "WsxImaging/ImageConverter.h"

#include <algorithm>
#include <cmath>

namespace wsximaging
{
namespace barcode
{
namespace
{
constexpr BarcodeType kSupported[] = {
    BarcodeTypeStandard2of5,        BarcodeTypePatchCode,       BarcodeTypePostnet,  BarcodeTypeMsi,
    BarcodeTypeIndustrial2of5,      BarcodeTypePharmacode,      BarcodeTypeMaxiCode, BarcodeTypeRoyalMail4State,
    BarcodeTypeAustraliaPost4State, BarcodeTypeIntelligentMail,
};

bool supported(BarcodeType type)
{
    return std::find(std::begin(kSupported), std::end(kSupported), type) != std::end(kSupported);
}

// The supported types among `required` (-1: all of them), 33 read as 7.
std::vector<BarcodeType> wantedTypes(const std::vector<BarcodeType>& required)
{
    std::vector<BarcodeType> wanted;
    for (BarcodeType type : required)
    {
        if (type == BarcodeTypeAll)
            wanted.assign(std::begin(kSupported), std::end(kSupported));
        else if (supported(type))
            wanted.push_back(type == BarcodeTypeIndustrial2of5 ? BarcodeTypeStandard2of5 : type);
        if (type == BarcodeTypeAll)
            break;
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    wanted.erase(std::remove(wanted.begin(), wanted.end(), BarcodeTypeIndustrial2of5), wanted.end());
    return wanted;
}

std::shared_ptr<BarcodeInfo> toPageSymbol(const BarFrame& frame, const FrameSymbol& symbol)
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int corner = 0; corner < 4; ++corner)
    {
        const PagePoint p =
            frame.toPage(corner & 1 ? symbol.right : symbol.left, corner & 2 ? symbol.bottom : symbol.top);
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    auto info = std::make_shared<BarcodeInfo>();
    info->type = symbol.type;
    info->text = symbol.text;
    info->posX = int(std::lround(x0));
    info->posY = int(std::lround(y0));
    info->width = std::max(1, int(std::lround(x1)) - info->posX);
    info->height = std::max(1, int(std::lround(y1)) - info->posY);
    info->confidence = 100;
    info->orientation = calculateBarcodeOrientation(frame.readingAngle(symbol.reversed) * 100.0);
    return info;
}

bool wantsPostal(const std::vector<BarcodeType>& wanted)
{
    for (BarcodeType type :
         {BarcodeTypePostnet, BarcodeTypeRoyalMail4State, BarcodeTypeAustraliaPost4State, BarcodeTypeIntelligentMail})
        if (std::count(wanted.begin(), wanted.end(), type))
            return true;
    return false;
}

// The quick look at a frame before it is sampled whole: single rows every
// kProbeStep pixels across the region (not its margins); two neighbouring ones must show the same row symbol
// within kProbeShift pixels of the same place, or a train of postal bars
// with one end there and a count within a fifth (the bars of a symbol stand
// straight in its frame; strokes of text and slanted stripes move from row
// to row).
constexpr int kProbeStep = 4;
// A region of bar-like tiles larger than this (2048 x 2048; a symbol 8 x 0.5
// inches at 600 dpi is 4800 x 300) is a page of stripes, not one of these
// symbols: it is not read. Its frame adds quiet zones of up to 0.35 of its
// length on either side (a symbol 4300 pixels long makes a frame 7310
// pixels wide), and no frame larger than kMaxFramePixels is made: together
// they bound the memory and time a read takes.
constexpr long kMaxRegionPixels = 1L << 22, kMaxFramePixels = 1L << 24;
// The frames looked at on one page cover at most this many times its pixels
// (at least kMinFrameBudget): a page of noise or stripes has regions
// everywhere, each with a margin, and their frames would cover it many
// times over. Beyond the budget the remaining regions are left unread.
constexpr long kFrameBudgetPerPixel = 4, kMinFrameBudget = 4 * kMaxRegionPixels;
constexpr double kProbeShift = 2.0;
constexpr double kPharmacodeProbedUnits = 6;
constexpr float kProbeMinStep = 10.0f;

bool alike(const LineFinding& a, const LineFinding& b)
{
    return a.type == b.type && a.key == b.key && std::fabs(a.left - b.left) <= kProbeShift &&
           std::fabs(a.right - b.right) <= kProbeShift;
}

// How far along the bars the even probes about odd probe `k` show `finding`
// (probes kProbeStep apart).
int evenProbesAlong(const std::vector<std::vector<LineFinding>>& findings, std::size_t k, const LineFinding& finding)
{
    auto shows = [&](std::size_t n) {
        return std::any_of(findings[n].begin(), findings[n].end(),
                           [&](const LineFinding& f) { return alike(f, finding); });
    };
    // The even probes that show it lie between odd probes `first` and `last`
    // (the first probe, 0, too: `first` may pass below it).
    std::ptrdiff_t first = std::ptrdiff_t(k), last = first;
    while (first >= 1 && shows(std::size_t(first - 1)))
        first -= 2;
    while (std::size_t(last + 1) < findings.size() && shows(std::size_t(last + 1)))
        last += 2;
    return first == last ? 0 : int(last - first - 2) * kProbeStep;
}

// Whether the even probes about odd probe `k` show `finding` far enough
// along the bars for a symbol: a Pharmacode (no check, bars at least ten
// units long) along kPharmacodeProbedUnits of its bars (the ascenders of
// "th" over a line of text are two narrow bars, a few pixels long).
bool longEnough(const std::vector<std::vector<LineFinding>>& findings, std::size_t k, const LineFinding& finding)
{
    if (finding.type != BarcodeTypePharmacode)
        return true;
    const double unit = (finding.right - finding.left) / pharmacodeSpanUnits(std::stol(finding.key));
    return evenProbesAlong(findings, k, finding) >= kPharmacodeProbedUnits * unit;
}

// Odd probe `k` and an even neighbour show the same row symbol, long enough.
bool confirmed(const std::vector<std::vector<LineFinding>>& findings, std::size_t k)
{
    for (const LineFinding& a : findings[k])
        for (std::size_t n : {k - 1, k + 1})
            if (n < findings.size() &&
                std::any_of(findings[n].begin(), findings[n].end(),
                            [&](const LineFinding& b) { return alike(a, b); }) &&
                longEnough(findings, k, a))
                return true;
    return false;
}

// An MSI of this many digits on one probe is enough for a look at the whole
// frame: noise seldom leaves a probe row of a long symbol with small
// modules readable twice in a row, and hundreds of bits that all make
// digits and hold the check digit are no accident.
constexpr std::size_t kLongMsiDigits = 20;

bool longMsi(const LineFinding& finding)
{
    return finding.type == BarcodeTypeMsi && finding.key.size() >= kLongMsiDigits;
}

// An even neighbour of odd probe `k` shows something it may confirm.
bool besideFinding(const std::vector<std::vector<LineFinding>>& findings, std::size_t k)
{
    for (std::size_t n : {k - 1, k + 1})
        if (n < findings.size())
            for (const LineFinding& f : findings[n])
                if (longEnough(findings, k, f))
                    return true;
    return false;
}

// Two rows cross the same train of postal bars: one end in the same place
// and bar counts within a fifth of each other (noise closes a gap here and
// there, and a train ends where it does).
bool sameTrain(const std::vector<LineFinding>& now, const std::vector<LineFinding>& before)
{
    for (const LineFinding& a : now)
        for (const LineFinding& b : before)
        {
            const int countA = std::stoi(a.key), countB = std::stoi(b.key);
            if ((std::fabs(a.left - b.left) <= kProbeShift || std::fabs(a.right - b.right) <= kProbeShift) &&
                5 * std::abs(countA - countB) <= std::max(countA, countB))
                return true;
        }
    return false;
}

bool worthReading(const platform::ImageView& page, const BarFrame& frame, const std::vector<BarcodeType>& wanted,
                  double dotsPerInch)
{
    const bool postal = wantsPostal(wanted);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(frame.width()));
    auto runsAt = [&](int j) {
        frame.sampleRow(page, j, row.data());
        return BarRuns::fromRow(row.data(), row.size(), kProbeMinStep);
    };
    // Two neighbouring probes agree only where both found something, so the
    // even probes are looked at first and an odd one's row symbols only
    // beside an even one that found some (its trains are always checked).
    std::vector<int> probes;
    for (int j = frame.regionTop() + kProbeStep / 2; j < frame.regionBottom(); j += kProbeStep)
        probes.push_back(j);
    std::vector<std::vector<LineFinding>> findings(probes.size());
    for (int parity : {0, 1})
        for (std::size_t k = std::size_t(parity); k < probes.size(); k += 2)
        {
            const bool readSymbols = parity == 0 || besideFinding(findings, k);
            if (!readSymbols && !postal)
                continue;
            const int j = probes[k];
            const BarRuns runs = runsAt(j);
            std::vector<LineFinding>& current = findings[k];
            if (readSymbols)
                current = rowSymbolsOnLine(runs, wanted, dotsPerInch);
            if (postal)
            {
                // The band where every bar of a 4-state code is crossed (its
                // tracker) may be narrower than the probe step at a low
                // resolution: a train is checked on the rows halfway to the
                // next probe and to the one before.
                const std::vector<LineFinding> trains = barTrainsOnLine(runs);
                if (!trains.empty() && (sameTrain(barTrainsOnLine(runsAt(j + kProbeStep / 2)), trains) ||
                                        sameTrain(barTrainsOnLine(runsAt(j - kProbeStep / 2)), trains)))
                    return true;
                if (readSymbols)
                    current.insert(current.end(), trains.begin(), trains.end());
            }
            if ((parity == 1 && confirmed(findings, k)) || std::any_of(current.begin(), current.end(), longMsi))
                return true;
        }
    return false;
}

// How often a frame whose postal train was cut at its side is widened.
constexpr int kMaxWidenings = 2;

// Widens `region` across its bars by half its length each way, within the
// page; false when it covers the page's width across already.
bool widenAcross(BarRegion& region, const platform::ImageView& page)
{
    int& start = region.barsUpright ? region.x : region.y;
    int& length = region.barsUpright ? region.width : region.height;
    const int limit = int(region.barsUpright ? page.width() : page.height());
    const int from = std::max(0, start - length / 2), to = std::min(limit, start + length + length / 2);
    if (from == start && to == start + length)
        return false;
    start = from, length = to - from;
    return true;
}

// Grows `region` along its bars by a tile each way, within the page; false
// when it covers the page's length along them already.
bool growAlong(BarRegion& region, const platform::ImageView& page)
{
    int& start = region.barsUpright ? region.y : region.x;
    int& length = region.barsUpright ? region.height : region.width;
    const int limit = int(region.barsUpright ? page.height() : page.width());
    const int from = std::max(0, start - kBarTile), to = std::min(limit, start + length + kBarTile);
    if (from == start && to == start + length)
        return false;
    start = from, length = to - from;
    return true;
}

bool sameSymbol(const BarcodeInfo& a, const BarcodeInfo& b)
{
    return a.type == b.type && a.text == b.text && a.posX < b.posX + b.width && b.posX < a.posX + a.width &&
           a.posY < b.posY + b.height && b.posY < a.posY + a.height;
}
} // namespace

std::vector<BarcodeType> WsxBarcodeEngine::getSupportedSymbologies()
{
    std::vector<BarcodeType> types(std::begin(kSupported), std::end(kSupported));
    std::sort(types.begin(), types.end());
    return types;
}

void WsxBarcodeEngine::setRequiredSymbologies(const std::vector<BarcodeType>& types)
{
    m_RequiredSymbologies = types;
}

BarcodeInfos WsxBarcodeEngine::readGrayPage(const platform::ImageView& page, int xdpi, int ydpi) const
{
    const std::vector<BarcodeType> wanted = wantedTypes(m_RequiredSymbologies);
    BarcodeInfos found;
    const bool maxiCode = std::count(wanted.begin(), wanted.end(), BarcodeTypeMaxiCode) > 0;
    if (maxiCode)
        found = readMaxiCodes(page);
    long budget = std::max(kMinFrameBudget, kFrameBudgetPerPixel * long(page.width()) * long(page.height()));
    if (wanted.size() > (maxiCode ? 1u : 0u))
        for (const BarRegion& region : findBarRegions(page))
        {
            if (budget <= 0)
                break;
            if (long(region.width) * region.height > kMaxRegionPixels)
                continue;
            const double dotsPerInch = region.barsUpright ? xdpi : ydpi;
            const std::optional<BarFrame> frame = BarFrame::measure(page, region, dotsPerInch);
            if (!frame)
                continue;
            const long framePixels = long(frame->width()) * frame->height();
            if (framePixels > kMaxFramePixels)
                continue;
            budget -= framePixels;
            if (!worthReading(page, *frame, wanted, dotsPerInch))
                continue;
            auto keep = [&](const BarFrame& from, const std::vector<FrameSymbol>& symbols) {
                for (const FrameSymbol& symbol : symbols)
                {
                    const std::shared_ptr<BarcodeInfo> info = toPageSymbol(from, symbol);
                    const bool known = std::any_of(found.begin(), found.end(),
                                                   [&](const auto& other) { return sameSymbol(*other, *info); });
                    if (!known)
                        found.push_back(info);
                }
            };
            const GrayImage pixels = frame->sample(page);
            bool cramped = false;
            keep(*frame, readRowSymbols(pixels, wanted, dotsPerInch, &cramped));
            // A Pharmacode whose bars end close to the frame's top or bottom
            // is read again in the region grown along its bars by a tile each
            // way, where the frame shows whether they run on.
            BarRegion taller = region;
            if (cramped && growAlong(taller, page) && budget > 0)
                if (const std::optional<BarFrame> grown = BarFrame::measure(page, taller, dotsPerInch))
                    if (long(grown->width()) * grown->height() <= kMaxFramePixels)
                    {
                        budget -= long(grown->width()) * grown->height();
                        keep(*grown, readRowSymbols(grown->sample(page), {BarcodeTypePharmacode}, dotsPerInch));
                    }
            bool cut = false;
            keep(*frame, readHeightModulated(pixels, wanted, &cut));
            // Noise may split a row of postal bars into regions that each
            // hold part of it: a train that went on past the frame's side is
            // read again in the region widened by half its length each way.
            BarRegion wider = region;
            for (int round = 0; cut && round < kMaxWidenings && budget > 0; ++round)
            {
                if (!widenAcross(wider, page))
                    break;
                const std::optional<BarFrame> widened = BarFrame::measure(page, wider, dotsPerInch);
                if (!widened || long(widened->width()) * widened->height() > kMaxFramePixels)
                    break;
                budget -= long(widened->width()) * widened->height();
                keep(*widened, readHeightModulated(widened->sample(page), wanted, &cut));
            }
        }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a->posY != b->posY ? a->posY < b->posY : a->posX < b->posX;
    });
    return found;
}

BarcodeInfos WsxBarcodeEngine::readBarcodes(const std::shared_ptr<WsxImage>& page)
{
    if (wantedTypes(m_RequiredSymbologies).empty())
        return {};
    try
    {
        platform::BitmapRef storage;
        const std::shared_ptr<ImageInfo> info = page->getImageInfo();
        return readGrayPage(grayPage(ImageConverter::getCGImage(page), storage), info ? info->xdpi : 0,
                            info ? info->ydpi : 0);
    }
    catch (const WsxException&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        throw WsxException(WsxException::UnknownError, e.what());
    }
}
} // namespace barcode
} // namespace wsximaging
