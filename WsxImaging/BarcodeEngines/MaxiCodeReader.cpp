#include "WsxImaging/BarcodeEngines/MaxiCodeReader.h"

#include "WsxImaging/BarcodeEngines/MaxiCodeBullseye.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeCodewords.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeSampler.h"
#include "WsxImaging/BarcodeEngines/MaxiCodeText.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace wsximaging
{
namespace barcode
{
namespace
{
// The symbol's rectangle on the page (the bounding box of the area its
// modules cover, cut to the page) and its turn.
std::shared_ptr<BarcodeInfo> infoOf(const maxicode::Placement& placement, std::string text,
                                    const platform::ImageView& page)
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const maxicode::SymbolPoint& corner : maxicode::symbolCorners())
    {
        const double x = placement.pageX(corner), y = placement.pageY(corner);
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // Pixel centres stand at whole numbers: the pixel from -0.5 to 0.5 is 0.
    auto pixel = [](double v, std::size_t size) { return std::clamp(int(std::floor(v + 0.5)), 0, int(size)); };
    auto info = std::make_shared<BarcodeInfo>();
    info->type = BarcodeTypeMaxiCode;
    info->text = std::move(text);
    info->posX = pixel(x0, page.width());
    info->posY = pixel(y0, page.height());
    info->width = std::max(1, pixel(x1, page.width()) - info->posX);
    info->height = std::max(1, pixel(y1, page.height()) - info->posY);
    info->confidence = 100;
    // The turn of the symbol's rows, clockwise on the page, in hundredths of
    // a degree.
    const double angle = std::atan2(placement.m[2], placement.m[0]) * 180 / M_PI;
    info->orientation = calculateBarcodeOrientation(angle * 100);
    return info;
}
} // namespace

BarcodeInfos readMaxiCodes(const platform::ImageView& page)
{
    if (page.format() != platform::RowLayout::Gray8)
        throw std::invalid_argument("MaxiCode symbols are read on Gray8 views");
    BarcodeInfos infos;
    for (const maxicode::Bullseye& bullseye : maxicode::findBullseyes(page))
        for (double turn : maxicode::symbolTurns(page, bullseye))
        {
            const maxicode::SampledSymbol symbol = maxicode::sampleSymbol(page, bullseye, turn);
            const std::optional<maxicode::Message> message =
                maxicode::correctMessage(maxicode::codewordsOf(symbol.modules));
            if (!message)
                continue;
            infos.push_back(infoOf(symbol.placement, maxicode::messageText(*message), page));
            break;
        }
    std::stable_sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) {
        return a->posY != b->posY ? a->posY < b->posY : a->posX < b->posX;
    });
    return infos;
}
} // namespace barcode
} // namespace wsximaging
