#include "WsxImaging/Filters/ColorTransformationImageFilter.h"

#include "Platform/Imaging/Graphics/PixelOps.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"

namespace wsximaging
{
namespace
{
bool isNeutral(int value)
{
    return value == 0 || value == 127;
}
} // namespace

ColorTransformationImageFilter::ColorTransformationImageFilter()
    : ColorTransformationImageFilter("color transformation")
{
}

ColorTransformationImageFilter::ColorTransformationImageFilter(const std::string& name) : WsxImageFilter(name)
{
    initDefaultSettings();
}

ColorTransformationImageFilter::ColorTransformationImageFilter(const std::string& name, const Settings& settings)
    : WsxImageFilter(name)
{
    initSettings(settings);
}

void ColorTransformationImageFilter::initDefaultSettings()
{
    m_ConvertMode = 0;
    m_Brightness = 127;
    m_Contrast = 127;
}

void ColorTransformationImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    m_ConvertMode = accessor.getValue(m_ConvertModeKey, 0, [](const int& v) { return v >= 0 && v <= 2; });
    m_Brightness = accessor.getValue(m_BrightnessKey, 127, [](const int& v) { return v >= 0 && v <= 255; });
    m_Contrast = accessor.getValue(m_ContrastKey, 127, [](const int& v) { return v >= 0 && v <= 255; });
}

bool ColorTransformationImageFilter::emptySettings() const
{
    return m_ConvertMode == 0 && isNeutral(m_Brightness) && isNeutral(m_Contrast);
}

std::shared_ptr<WsxImage> ColorTransformationImageFilter::run(std::shared_ptr<WsxImage> image, Results&)
{
    const platform::BitmapRef bitmap = ImageConverter::getCGImage(image);
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();
    if (info->colorFormat && info->colorFormat->isBitonal())
        return image;
    // Its grey and bitonal buffers are as large as the page: a page beyond
    // the limits is refused before they are taken.
    checkOutputSize(std::int64_t(bitmap->getWidth()), std::int64_t(bitmap->getHeight()), "image");

    const platform::BitmapRef adjusted = CGImageEx::UpdateBrightnessContrast(bitmap, m_Brightness, m_Contrast);
    if (m_ConvertMode == 1)
    {
        // One byte of 0 or 255 a pixel, rows of exactly width bytes.
        auto binary = platform::makePixelsFrom(ImageConverter::convertImageToBinaryBuffer(adjusted, false, false));
        const std::size_t width = adjusted->getWidth();
        auto gray = platform::Bitmap::create(width, adjusted->getHeight(), platform::PixelFormat::Gray8, width,
                                             std::move(binary));
        return std::make_shared<WsxImageImpl>(gray, 0, 0, true, info->xdpi, info->ydpi);
    }
    if (m_ConvertMode == 2)
    {
        const platform::BitmapRef readable = platform::toReadableLayout(adjusted);
        return std::make_shared<WsxImageImpl>(platform::toGray(platform::viewOf(*readable)), 0, 0, false, info->xdpi,
                                              info->ydpi);
    }
    if (adjusted != bitmap)
        return std::make_shared<WsxImageImpl>(adjusted, 0, 0, false, info->xdpi, info->ydpi);
    return image;
}

WsxImageFilter::Settings ColorTransformationImageFilter::getDefaultSettings()
{
    return {{m_ConvertModeKey, "0"}, {m_BrightnessKey, "127"}, {m_ContrastKey, "127"}};
}
} // namespace wsximaging
