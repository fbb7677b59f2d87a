#include "WsxImaging/BarcodeEngines/ZxingBarcodeEngine.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/PixelOps.h"
#include "WsxImaging/BarcodeEngines/SymbolWindows.h"
#include "WsxImaging/ImageConverter.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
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

DecodedSymbol toDecoded(const ZXing::Result& result, int offsetX, int offsetY)
{
    DecodedSymbol symbol;
    symbol.format = result.format();
    symbol.text = result.text();
    symbol.symbologyIdentifier = result.symbologyIdentifier();
    const auto& position = result.position();
    int x0 = position[0].x, x1 = x0, y0 = position[0].y, y1 = y0;
    for (int i = 1; i < 4; ++i)
    {
        x0 = std::min(x0, position[i].x), x1 = std::max(x1, position[i].x);
        y0 = std::min(y0, position[i].y), y1 = std::max(y1, position[i].y);
    }
    symbol.left = x0 + offsetX;
    symbol.top = y0 + offsetY;
    // Linear readers report the first and the last pixel of the bars; matrix
    // readers the outer corners of the modules.
    const int inclusive = (BarcodeFormats(symbol.format) & BarcodeFormat::LinearCodes).empty() ? 0 : 1;
    symbol.width = x1 - x0 + inclusive;
    symbol.height = y1 - y0 + inclusive;
    symbol.orientation = result.orientation();
    return symbol;
}

void appendResults(const ZXing::Results& results, int offsetX, int offsetY, std::vector<DecodedSymbol>& symbols)
{
    for (const ZXing::Result& result : results)
    {
        if (!result.isValid())
            continue;
        DecodedSymbol symbol = toDecoded(result, offsetX, offsetY);
        const bool known = std::any_of(symbols.begin(), symbols.end(), [&](const DecodedSymbol& s) {
            return s.format == symbol.format && s.text == symbol.text && overlaps(s, symbol);
        });
        if (!known)
            symbols.push_back(std::move(symbol));
    }
}

// The grey page ZXing reads, inverted when the page is mostly dark (white
// symbols on black). `storage` keeps the pixels when they had to be made.
platform::ImageView grayView(const platform::BitmapRef& bitmap, platform::BitmapRef& storage)
{
    storage = platform::toWorkingLayout(bitmap);
    if (storage->getFormat() != platform::PixelFormat::Gray8)
        storage = platform::toGray(platform::viewOf(*storage));
    const platform::ImageView view = platform::viewOf(*storage);
    std::size_t darkCount = 0;
    for (std::size_t y = 0; y < view.height(); ++y)
    {
        const std::uint8_t* row = view.row(y);
        for (std::size_t x = 0; x < view.width(); ++x)
            darkCount += row[x] < 128;
    }
    if (darkCount * 2 <= view.width() * view.height())
        return view;
    std::array<std::uint8_t, 256> invert;
    for (std::size_t i = 0; i < invert.size(); ++i)
        invert[i] = std::uint8_t(255 - i);
    storage = platform::applyLookupTable(view, invert);
    return platform::viewOf(*storage);
}

// ZXing's view on the same pixels.
ZXing::ImageView zxingView(const platform::ImageView& view)
{
    return ZXing::ImageView(view.row(0), int(view.width()), int(view.height()), ZXing::ImageFormat::Lum,
                            int(view.rowStride()), int(view.pixStride()));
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
    std::vector<DecodedSymbol> symbols;
    try
    {
        platform::BitmapRef storage;
        const platform::ImageView gray = grayView(bitmap, storage);
        const ZXing::ImageView view = zxingView(gray);

        ZXing::DecodeHints hints;
        hints.setTryHarder(true);
        hints.setTryRotate(true);
        hints.setMaxNumberOfSymbols(0xFF);
        if (wanted.count(BarcodeTypeEanAddOn2) || wanted.count(BarcodeTypeEanAddOn5))
            hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
        // Linear symbols are read without the downscaled copies: ZXing 1.4
        // aborts the process (a failed assertion) when it merges a linear
        // symbol found on several scales.
        const BarcodeFormats linear = formats & BarcodeFormat::LinearCodes;
        if (!linear.empty())
        {
            hints.setFormats(linear);
            hints.setTryDownscale(false);
            appendResults(ZXing::ReadBarcodes(view, hints), 0, 0, symbols);
        }
        const BarcodeFormats matrix = formats & BarcodeFormat::MatrixCodes;
        if (!matrix.empty())
        {
            hints.setFormats(matrix);
            hints.setTryDownscale(true);
            appendResults(ZXing::ReadBarcodes(view, hints), 0, 0, symbols);
        }

        const BarcodeFormats centred = formats & (BarcodeFormat::DataMatrix | BarcodeFormat::Aztec);
        if (!centred.empty())
        {
            ZXing::DecodeHints windowHints = hints;
            windowHints.setFormats(centred);
            windowHints.setTryRotate(false); // only the linear readers turn the view
            for (const SymbolWindow& window : findSymbolWindows(gray))
            {
                // A cluster that is a symbol already read needs no second look.
                const bool read = std::any_of(symbols.begin(), symbols.end(), [&](const DecodedSymbol& s) {
                    return coverage(window, s) > 0.3;
                });
                if (read)
                    continue;
                const platform::ImageView part = gray.cropped(std::size_t(window.x), std::size_t(window.y),
                                                              std::size_t(window.width), std::size_t(window.height));
                appendResults(ZXing::ReadBarcodes(zxingView(part), windowHints), window.x, window.y, symbols);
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
    return toBarcodeInfos(symbols, m_RequiredSymbologies);
}
} // namespace barcode
} // namespace wsximaging
