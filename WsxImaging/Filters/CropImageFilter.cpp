#include "WsxImaging/Filters/CropImageFilter.h"

#include "InternalCommon/WsxException.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"

namespace wsximaging
{
CropImageFilter::CropImageFilter(const std::string& name) : WsxImageFilter(name)
{
    initDefaultSettings();
}

CropImageFilter::CropImageFilter(const std::string& name, const Settings& settings) : WsxImageFilter(name)
{
    initSettings(settings);
}

void CropImageFilter::initDefaultSettings()
{
    m_Rectangle = {0, 0, 0, 0};
}

void CropImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    m_Rectangle =
        accessor.getVectorValue(m_RectangleKey, {0, 0, 0, 0}, [](const std::vector<int>& v) { return v.size() == 4; });
}

bool CropImageFilter::emptySettings() const
{
    if (m_Rectangle.size() < 4)
        return true;
    for (int v : m_Rectangle)
        if (v != 0)
            return false;
    return true;
}

std::shared_ptr<WsxImage> CropImageFilter::run(std::shared_ptr<WsxImage> image, Results&)
{
    if (emptySettings())
        return image;
    const platform::BitmapRef bitmap = ImageConverter::getCGImage(image);
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    // 64-bit differences: the edges are any ints.
    const platform::Rect rect{double(m_Rectangle[0]), double(m_Rectangle[1]),
                              double(std::int64_t(m_Rectangle[2]) - m_Rectangle[0]),
                              double(std::int64_t(m_Rectangle[3]) - m_Rectangle[1])};
    const platform::Rect bounds(0, 0, double(bitmap->getWidth()), double(bitmap->getHeight()));
    if (rect.integral().intersection(bounds).isEmpty())
        throw WsxException(WsxException::InvalidArgument, m_RectangleKey);

    const bool bitonal = info->colorFormat && info->colorFormat->isBitonal();
    return std::make_shared<WsxImageImpl>(CGImageEx::Transform(bitmap, &rect, 0, 0, 0), 0, 0, bitonal, info->xdpi,
                                          info->ydpi);
}

WsxImageFilter::Settings CropImageFilter::getDefaultSettings()
{
    return {{m_RectangleKey, "0,0,0,0"}};
}
} // namespace wsximaging
