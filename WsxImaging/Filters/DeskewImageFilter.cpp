#include "WsxImaging/Filters/DeskewImageFilter.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/KelvaraDeskewImageFilter.h"
#include "WsxImaging/VexKelvara/KelvaraImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"

#include <cmath>
#include <cstdlib>

namespace wsximaging
{
namespace
{
// Below this the turn would move no pixel worth moving.
constexpr double kSmallestCorrection = 0.25;
} // namespace

DeskewImageFilter::DeskewImageFilter(const std::string& name) : WsxImageFilter(name) {}

DeskewImageFilter::DeskewImageFilter(const std::string& name, const Settings& settings) : WsxImageFilter(name)
{
    initSettings(settings);
}

void DeskewImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    const std::vector<int> fill =
        accessor.getVectorValue(m_FillColorKey, {0, 0, 0}, [](const std::vector<int>& v) { return v.size() == 3; });
    m_FillColor = Color{fill[0], fill[1], fill[2]};
}

bool DeskewImageFilter::emptySettings() const
{
    return false;
}

std::shared_ptr<WsxImage> DeskewImageFilter::run(std::shared_ptr<WsxImage> image, Results&)
{
    const platform::BitmapRef bitmap = ImageConverter::getCGImage(image);
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const bool bitonal = info->colorFormat && info->colorFormat->isBitonal();

    KelvaraDeskewImageFilter record;
    record.mode = 1;
    record.searchBits = 2;
    record.quality = 80;
    record.threshold = 0;
    record.range = 25;
    record.classing = 1;
    record.unused = 1;
    record.angle = 0.0;
    record.fill = m_FillColor == Color{0, 0, 0} ? 1 : 2;
    record.orientation = 0;

    const std::shared_ptr<KelvaraImage> engineImage = KelvaraImageConverter::ConvertFromWsxImage(image);
    kelvara::Results measured;
    const std::shared_ptr<KelvaraImage> straightened = record.run(engineImage, measured);
    const auto angleEntry = measured.find("SkewAngle");
    const double angle =
        angleEntry == measured.end() || angleEntry->second.empty() ? 0.0 : std::atof(angleEntry->second.c_str());
    if (!straightened || std::fabs(angle) < kSmallestCorrection)
        return image;
    if (bitonal)
        return KelvaraImageConverter::ConvertToWsxImage(straightened);

    // A positive angle means lines running down to the right; turning the
    // page counter-clockwise by it levels them, as the engine does.
    const double radians = angle * M_PI / 180.0;
    const double width = double(bitmap->getWidth()), height = double(bitmap->getHeight());
    const double turnedWidth = width * std::fabs(std::cos(radians)) + height * std::fabs(std::sin(radians));
    const double turnedHeight = width * std::fabs(std::sin(radians)) + height * std::fabs(std::cos(radians));
    if (turnedWidth > double(platform::DecodeLimits::maxSide) ||
        turnedHeight > double(platform::DecodeLimits::maxSide) ||
        turnedWidth * turnedHeight > double(platform::DecodeLimits::maxPixels))
        throw WsxException(WsxException::InvalidArgument, "The straightened page would be too large.");
    int outWidth = 0, outHeight = 0;
    return std::make_shared<WsxImageImpl>(CGImageEx::Rotate(bitmap, angle, outWidth, outHeight), info->fileType,
                                          info->compression, false, info->xdpi, info->ydpi);
}

WsxImageFilter::Settings DeskewImageFilter::getDefaultSettings()
{
    return {{m_FillColorKey, "0,0,0"}};
}
} // namespace wsximaging
