#include "WsxImaging/Filters/TransformationImageFilter.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/PixelOps.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"

#include <stdexcept>

namespace wsximaging
{
TransformationImageFilter::TransformationImageFilter() : TransformationImageFilter("transformation") {}

TransformationImageFilter::TransformationImageFilter(const std::string& name) : WsxImageFilter(name)
{
    initDefaultSettings();
}

TransformationImageFilter::TransformationImageFilter(const std::string& name, const Settings& settings)
    : WsxImageFilter(name)
{
    initSettings(settings);
}

void TransformationImageFilter::initDefaultSettings()
{
    m_Rotation = 0;
    m_Width = 0;
    m_Height = 0;
}

void TransformationImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    // Codes 4 to 7 have no meaning: refused instead of drawing a wrong page.
    m_Rotation = accessor.getValue(m_RotationKey, 0, [](const int& v) { return v >= 0 && v <= 3; });
    m_Width = accessor.getValue(m_WidthKey, 0);
    if (m_Width > kMaxSide)
        throw WsxException(WsxException::InvalidArgument, m_WidthKey);
    m_Height = accessor.getValue(m_HeightKey, 0);
    if (m_Height > kMaxSide)
        throw WsxException(WsxException::InvalidArgument, m_HeightKey);
}

void TransformationImageFilter::setRotation(unsigned rotation)
{
    if (rotation > 3)
        throw std::invalid_argument("rotation");
    m_Rotation = int(rotation);
}

bool TransformationImageFilter::emptySettings() const
{
    return m_Rotation == 0 && m_Width == 0 && m_Height == 0;
}

std::shared_ptr<WsxImage> TransformationImageFilter::run(std::shared_ptr<WsxImage> image, Results&)
{
    const platform::BitmapRef bitmap = ImageConverter::getCGImage(image);
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    const bool bitonal = info->colorFormat && info->colorFormat->isBitonal();

    // The aspect ratio can ask for a side no bitmap may have.
    const auto [w, h] = getScaled(int(bitmap->getWidth()), int(bitmap->getHeight()), m_Width, m_Height);
    if (w > kMaxSide)
        throw WsxException(WsxException::InvalidArgument, m_WidthKey);
    if (h > kMaxSide)
        throw WsxException(WsxException::InvalidArgument, m_HeightKey);
    if (w < 1)
        throw WsxException(WsxException::InvalidArgument, m_WidthKey);
    if (h < 1)
        throw WsxException(WsxException::InvalidArgument, m_HeightKey);
    checkOutputSize(w, h, m_WidthKey + " x " + m_HeightKey);

    platform::BitmapRef result = CGImageEx::Transform(bitmap, nullptr, m_Rotation, m_Width, m_Height);
    // Resampling a bitonal page makes grey edges; keep it truly bitonal.
    if (bitonal && (std::size_t(w) != bitmap->getWidth() || std::size_t(h) != bitmap->getHeight()))
        result = platform::threshold(platform::viewOf(*result), 128);

    const bool odd = m_Rotation == 1 || m_Rotation == 3;
    return std::make_shared<WsxImageImpl>(result, info->fileType, info->compression, bitonal,
                                          odd ? info->ydpi : info->xdpi, odd ? info->xdpi : info->ydpi);
}

WsxImageFilter::Settings TransformationImageFilter::getDefaultSettings()
{
    return {{m_RotationKey, "0"}, {m_WidthKey, "0"}, {m_HeightKey, "0"}};
}
} // namespace wsximaging
