#include "Platform/Imaging/Graphics/BitmapContext.h"

#include "Platform/Imaging/Graphics/ImageDrawing.h"
#include "Platform/Imaging/Graphics/PixelRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace platform
{
namespace
{
// The pixel range [first, last) whose centres lie inside [lo, hi), cut to [0, n).
void centresInside(double lo, double hi, std::size_t n, std::size_t& first, std::size_t& last)
{
    const double a = std::ceil(lo - 0.5);
    const double b = std::ceil(hi - 0.5);
    first = a <= 0 ? 0 : (a >= double(n) ? n : static_cast<std::size_t>(a));
    last = b <= 0 ? 0 : (b >= double(n) ? n : static_cast<std::size_t>(b));
    if (last < first)
        last = first;
}

std::uint8_t toByte(double component)
{
    if (!(component > 0))
        return 0;
    if (component >= 1)
        return 255;
    return static_cast<std::uint8_t>(std::lround(component * 255));
}
} // namespace

std::unique_ptr<BitmapContext> BitmapContext::create(void* data, std::size_t width, std::size_t height,
                                                     std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                                     ColorSpaceRef colorSpace, std::uint32_t bitmapInfo)
{
    if (width == 0 || height == 0)
        throw std::invalid_argument("A bitmap context needs a width and a height of at least 1");
    if (bitsPerComponent != 8 || !colorSpace)
        throw std::invalid_argument("Bitmap context layout not supported");
    PixelFormat format;
    if (colorSpace->getModel() == ColorSpaceModel::Monochrome && bitmapInfo == kBitmapInfoNone)
        format = PixelFormat::Gray8;
    else if (colorSpace->getModel() == ColorSpaceModel::RGB && bitmapInfo == kBitmapInfoNoneSkipLast)
        format = PixelFormat::RGBX32;
    else if (colorSpace->getModel() == ColorSpaceModel::RGB && bitmapInfo == kBitmapInfoPremultipliedFirstLittle)
        format = PixelFormat::BGRA32Premultiplied;
    else
        throw std::invalid_argument("Bitmap context layout not supported");

    const std::size_t minimal = minimalBytesPerRow(format, width);
    if (bytesPerRow == 0)
        bytesPerRow = minimal;
    if (bytesPerRow < minimal)
        throw std::invalid_argument("Bitmap context rows shorter than their pixels");
    if (height > std::numeric_limits<std::size_t>::max() / bytesPerRow)
        throw std::overflow_error("Bitmap context too large");

    std::unique_ptr<BitmapContext> context(new BitmapContext());
    context->m_Width = width;
    context->m_Height = height;
    context->m_BytesPerRow = bytesPerRow;
    context->m_Format = format;
    context->m_ColorSpace = std::move(colorSpace);
    if (data)
    {
        context->m_Data = static_cast<std::uint8_t*>(data);
    }
    else
    {
        context->m_OwnMemory = std::make_shared<PixelBuffer>(height * bytesPerRow);
        context->m_Data = context->m_OwnMemory->data();
    }
    context->m_ClipX1 = width;
    context->m_ClipY1 = height;
    return context;
}

BitmapContext::~BitmapContext() = default;

void BitmapContext::translateCTM(double tx, double ty)
{
    m_CTM = m_CTM.translated(tx, ty);
}

void BitmapContext::rotateCTM(double radians)
{
    m_CTM = m_CTM.rotated(radians);
}

void BitmapContext::setFillColor(double red, double green, double blue, double alpha)
{
    m_Fill[0] = red;
    m_Fill[1] = green;
    m_Fill[2] = blue;
    m_Fill[3] = alpha;
}

void BitmapContext::deviceRange(const Rect& rect, std::size_t& x0, std::size_t& y0, std::size_t& x1,
                                std::size_t& y1) const
{
    // User space has y up; rows are counted from the top.
    const Rect device = m_CTM.apply(rect);
    const double h = double(m_Height);
    centresInside(device.origin.x, device.origin.x + device.size.width, m_Width, x0, x1);
    centresInside(h - (device.origin.y + device.size.height), h - device.origin.y, m_Height, y0, y1);
}

void BitmapContext::fillRect(const Rect& rect)
{
    std::size_t x0, y0, x1, y1;
    deviceRange(rect, x0, y0, x1, y1);
    x0 = std::max(x0, m_ClipX0), x1 = std::min(x1, m_ClipX1);
    y0 = std::max(y0, m_ClipY0), y1 = std::min(y1, m_ClipY1);
    if (x0 >= x1 || y0 >= y1)
        return;
    ensureMemory();

    const std::uint8_t alpha = toByte(m_Fill[3]);
    const std::uint8_t red = toByte(m_Fill[0]), green = toByte(m_Fill[1]), blue = toByte(m_Fill[2]);
    // Source over: colour x alpha + what is there x (1 - alpha).
    const auto over = [alpha](std::uint8_t colour, std::uint8_t existing) {
        return static_cast<std::uint8_t>(multiplyAlpha(colour, alpha) + multiplyAlpha(existing, 255u - alpha));
    };
    for (std::size_t y = y0; y < y1; ++y)
    {
        std::uint8_t* row = m_Data + y * m_BytesPerRow;
        for (std::size_t x = x0; x < x1; ++x)
        {
            switch (m_Format)
            {
            case PixelFormat::Gray8:
                row[x] = over(grayOf(red, green, blue), row[x]);
                break;
            case PixelFormat::RGBX32:
            {
                std::uint8_t* p = row + 4 * x;
                p[0] = over(red, p[0]), p[1] = over(green, p[1]), p[2] = over(blue, p[2]), p[3] = 255;
                break;
            }
            default:
            {
                std::uint8_t* p = row + 4 * x;
                p[0] = over(blue, p[0]), p[1] = over(green, p[1]), p[2] = over(red, p[2]);
                p[3] = static_cast<std::uint8_t>(alpha + multiplyAlpha(p[3], 255u - alpha));
                break;
            }
            }
        }
    }
}

void BitmapContext::clipToRect(const Rect& rect)
{
    std::size_t x0, y0, x1, y1;
    deviceRange(rect, x0, y0, x1, y1);
    m_ClipX0 = std::max(m_ClipX0, x0);
    m_ClipY0 = std::max(m_ClipY0, y0);
    m_ClipX1 = std::max(m_ClipX0, std::min(m_ClipX1, x1));
    m_ClipY1 = std::max(m_ClipY0, std::min(m_ClipY1, y1));
}

void BitmapContext::drawImage(const Rect& rect, const Bitmap& image)
{
    if (rect.isEmpty())
        return;
    ensureMemory();
    // Source pixel (u, v), v down, to user space (y up) to device pixels (y down).
    const double sx = rect.size.width / double(image.getWidth());
    const double sy = rect.size.height / double(image.getHeight());
    const AffineTransform sourceToUser{sx, 0, 0, -sy, rect.origin.x, rect.origin.y + rect.size.height};
    const AffineTransform userToDevice =
        AffineTransform::concat(m_CTM, AffineTransform{1, 0, 0, -1, 0, double(m_Height)});
    DrawTarget target;
    target.data = m_Data;
    target.width = m_Width;
    target.height = m_Height;
    target.bytesPerRow = m_BytesPerRow;
    target.format = m_Format;
    target.clipX0 = m_ClipX0, target.clipY0 = m_ClipY0, target.clipX1 = m_ClipX1, target.clipY1 = m_ClipY1;
    drawBitmap(target, image, AffineTransform::concat(sourceToUser, userToDevice), m_Quality);
}

std::uint8_t* BitmapContext::getData()
{
    ensureMemory();
    return m_Data;
}

void BitmapContext::ensureMemory()
{
    if (!m_Data)
    {
        m_OwnMemory = std::make_shared<PixelBuffer>(m_Height * m_BytesPerRow);
        m_Data = m_OwnMemory->data();
    }
}

BitmapRef BitmapContext::createImage() const
{
    if (!m_Data)
    {
        auto zeros = std::make_shared<PixelBuffer>(m_Height * m_BytesPerRow);
        return Bitmap::create(m_Width, m_Height, m_Format, m_BytesPerRow, std::move(zeros), m_ColorSpace);
    }
    return Bitmap::createCopy(m_Width, m_Height, m_Format, m_Data, m_BytesPerRow, m_ColorSpace);
}

BitmapRef BitmapContext::takeImage()
{
    if (!m_OwnMemory)
        return createImage();
    BitmapRef image = Bitmap::create(m_Width, m_Height, m_Format, m_BytesPerRow, std::move(m_OwnMemory), m_ColorSpace);
    m_OwnMemory.reset();
    m_Data = nullptr;
    return image;
}
} // namespace platform
