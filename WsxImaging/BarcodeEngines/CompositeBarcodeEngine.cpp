#include "WsxImaging/BarcodeEngines/CompositeBarcodeEngine.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/BarcodeEngines/ReadingImages.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"

#include <algorithm>
#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace
{
bool isAddOn(int type)
{
    return type == BarcodeTypeEanAddOn2 || type == BarcodeTypeEanAddOn5;
}

bool samePlace(const BarcodeInfo& a, const BarcodeInfo& b)
{
    const long x0 = std::max(a.posX, b.posX), y0 = std::max(a.posY, b.posY);
    const long x1 = std::min(a.posX + a.width, b.posX + b.width), y1 = std::min(a.posY + a.height, b.posY + b.height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    const long smaller = std::min(long(a.width) * a.height, long(b.width) * b.height);
    return 2 * (x1 - x0) * (y1 - y0) >= smaller;
}
} // namespace

std::shared_ptr<WsxImage> grayPageFor(const std::shared_ptr<WsxImage>& page)
{
    try
    {
        const platform::BitmapRef bitmap = ImageConverter::getCGImage(page);
        if (bitmap->getFormat() == platform::PixelFormat::Gray8)
            return page;
        platform::BitmapRef gray;
        grayPage(bitmap, gray);
        const std::shared_ptr<ImageInfo> info = page->getImageInfo();
        return std::make_shared<WsxImageImpl>(gray, info->fileType, info->compression, false, info->xdpi, info->ydpi);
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

int readProof(int type)
{
    switch (type)
    {
    case BarcodeTypePdf417:
    case BarcodeTypeAztec:
    case BarcodeTypeDataMatrix:
    case BarcodeTypeMaxiCode:
    case BarcodeTypeQrCode:
    case BarcodeTypeAustraliaPost4State:
    case BarcodeTypeIntelligentMail:
        return 4;
    case BarcodeTypePostnet:
    case BarcodeTypeRoyalMail4State:
        return 3;
    case BarcodeTypeEan8:
    case BarcodeTypeEan13:
    case BarcodeTypeUpcE:
    case BarcodeTypeUpcA:
    case BarcodeTypeCode93:
    case BarcodeTypeCode128:
    case BarcodeTypeGs1128:
    case BarcodeTypeMsi:
    case BarcodeTypeEanAddOn2:
    case BarcodeTypeEanAddOn5:
        return 2;
    case BarcodeTypePharmacode:
    case BarcodeTypePatchCode:
        return 0;
    default:
        return 1;
    }
}

BarcodeInfos claimsSettled(const BarcodeInfos& results)
{
    BarcodeInfos kept;
    for (const auto& read : results)
    {
        const bool outranked =
            !isAddOn(read->type) && std::any_of(results.begin(), results.end(), [&](const auto& other) {
                return !isAddOn(other->type) && readProof(other->type) > readProof(read->type) &&
                       samePlace(*other, *read);
            });
        if (!outranked)
            kept.push_back(read);
    }
    return kept;
}

void CompositeBarcodeEngine::addBarcodeEngine(std::shared_ptr<BarcodeEngineInterface> engine)
{
    if (!engine)
        throw std::invalid_argument("No barcode engine to add");
    m_Engines.push_back(std::move(engine));
}

BarcodeInfos CompositeBarcodeEngine::readBarcodes(const std::shared_ptr<WsxImage>& page)
{
    const std::shared_ptr<WsxImage> gray = m_Engines.size() > 1 ? grayPageFor(page) : page;
    BarcodeInfos all;
    for (const auto& engine : m_Engines)
    {
        BarcodeInfos found = engine->readBarcodes(gray);
        all.insert(all.end(), found.begin(), found.end());
    }
    return claimsSettled(all);
}

std::vector<BarcodeType> CompositeBarcodeEngine::getSupportedSymbologies()
{
    std::vector<BarcodeType> all;
    for (const auto& engine : m_Engines)
    {
        const std::vector<BarcodeType> types = engine->getSupportedSymbologies();
        all.insert(all.end(), types.begin(), types.end());
    }
    return all;
}

void CompositeBarcodeEngine::setRequiredSymbologies(const std::vector<BarcodeType>&) {}
} // namespace barcode
} // namespace wsximaging
