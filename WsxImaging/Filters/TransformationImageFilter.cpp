#include "WsxImaging/Filters/TransformationImageFilter.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/PixelCanvas.h"
#include "Platform/Imaging/Graphics/PixelOps.h"
#include "WsxImaging/Filters/CGImageEx.h"
#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"

#include <cstdlib>
#include <stdexcept>

namespace wsximaging
{
namespace
{
/*!
 *  cutAtMidGrey()
 *
 *      Input:  grey (the 8-bit grey reduction of a bitonal page)
 *      Return: a new 8-bit bitmap of 0 (ink) and 255 (paper)
 *
 *  Notes:
 *      (1) Darker than mid grey (below 128) is ink, lighter is paper: an
 *          edge stays where the low-pass put it, so strokes keep their
 *          weight.
 *      (2) A target pixel about half covered by ink (within 24 of mid
 *          grey) lies on an edge whose place the grey cannot tell: a
 *          reduction by a whole factor puts many edges right on a target
 *          pixel's centre, and the ringing of the other edge of a narrow
 *          stroke decides which side of mid grey it lands. Taken all as
 *          paper, every such stroke loses a pixel; taken all as ink, it
 *          gains one. Such a pixel takes ink when the ink lies before it:
 *          left of it, or above it when the edge runs along the row, as
 *          the steeper of the two grey slopes through it tells. So a
 *          stroke's near edge stays paper, its far edge takes ink, and the
 *          stroke keeps its width.
 */
platform::BitmapRef cutAtMidGrey(const platform::ImageView& grey)
{
    constexpr int kMid = 128, kHalfCovered = 24;
    const std::size_t step = grey.pixStride(), width = grey.width(), height = grey.height();
    platform::PixelCanvas out(width, height, platform::RowLayout::Gray8);
    for (std::size_t y = 0; y < height; ++y)
    {
        const std::uint8_t* row = grey.data(0, y);
        const std::uint8_t* above = y > 0 ? grey.data(0, y - 1) : row;
        const std::uint8_t* below = y + 1 < height ? grey.data(0, y + 1) : row;
        std::uint8_t* cut = out.row(y);
        for (std::size_t x = 0; x < width; ++x)
        {
            const int v = row[x * step];
            bool ink = v < kMid;
            if (std::abs(v - kMid) <= kHalfCovered)
            {
                const int left = x > 0 ? row[(x - 1) * step] : v;
                const int right = x + 1 < width ? row[(x + 1) * step] : v;
                const int acrossRow = right - left, acrossColumn = below[x * step] - above[x * step];
                ink = std::abs(acrossRow) >= std::abs(acrossColumn) ? acrossRow > 0 : acrossColumn > 0;
            }
            cut[x] = ink ? 0 : 255;
        }
    }
    return out.finish();
}
} // namespace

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
    const bool reduced = std::size_t(w) < bitmap->getWidth() || std::size_t(h) < bitmap->getHeight();
    if (bitonal && reduced)
    {
        if (result->getFormat() != platform::PixelFormat::Gray8)
            result = platform::toGray(platform::viewOf(*result));
        result = cutAtMidGrey(platform::viewOf(*result));
    }
    else if (bitonal && (std::size_t(w) != bitmap->getWidth() || std::size_t(h) != bitmap->getHeight()))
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
