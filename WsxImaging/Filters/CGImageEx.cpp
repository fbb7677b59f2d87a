#include "WsxImaging/Filters/CGImageEx.h"

#include "InternalCommon/WsxException.h"
#include "Platform/Imaging/Graphics/PixelOps.h"
#include "Platform/Imaging/Graphics/Resampling.h"
#include "Platform/Imaging/ImageIO/DecodeLimits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace wsximaging
{
using platform::BitmapRef;

std::pair<int, int> getScaled(int w, int h, int rw, int rh)
{
    // 64-bit products: h x rw overflows an int for large requests.
    std::int64_t W = w, H = h;
    if (w <= 0 || h <= 0 || rw < 0 || rh < 0)
        return {w, h};
    if (rw > 0 && rh == 0)
        W = rw, H = std::int64_t(h) * rw / w;
    else if (rw == 0 && rh > 0)
        W = std::int64_t(w) * rh / h, H = rh;
    else if (rw > 0 && rh > 0)
        W = rw, H = rh;
    if (W > std::numeric_limits<int>::max() || H > std::numeric_limits<int>::max())
        return {w, h};
    return {int(W), int(H)};
}

void checkOutputSize(std::int64_t width, std::int64_t height, const std::string& what)
{
    using platform::DecodeLimits;
    const auto maxSide = std::int64_t(DecodeLimits::maxSide);
    if (width <= maxSide && height <= maxSide && width * height <= std::int64_t(DecodeLimits::maxPixels))
        return;
    throw WsxException(WsxException::InvalidArgument,
                       what + ": an image of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is beyond the limit of " + std::to_string(DecodeLimits::maxSide) +
                           " pixels a side and " + std::to_string(DecodeLimits::maxPixels) + " pixels");
}

float convertBrightness(int brightness)
{
    return float(double(std::min(brightness, 255)) / 255.0 * 2.0 - 1.0);
}

float convertContrast(int contrast)
{
    const int k = std::min(contrast, 255);
    if (k > 126)
        return float(double(k - 127) / 127.0 * 3.0 + 1.0);
    return float(double(k) / 127.0);
}

BitmapRef CGImageEx::Transform(const BitmapRef& image, const platform::Rect* crop, int code, int rw, int rh)
{
    if (!image)
        throw std::invalid_argument("No bitmap to transform");
    BitmapRef source = image;
    if (crop)
    {
        source = image->createWithImageInRect(*crop);
        if (!source)
            throw std::invalid_argument("The crop rectangle lies outside the image");
    }
    source = platform::toReadableLayout(source);
    const platform::ImageView view = platform::viewOf(*source);
    const auto [W, H] = getScaled(int(view.width()), int(view.height()), rw, rh);
    if (W <= 0 || H <= 0)
        throw std::invalid_argument("The requested size is empty");
    checkOutputSize(W, H, "width x height");
    if (std::size_t(W) == view.width() && std::size_t(H) == view.height())
        return platform::quarterTurn(view, code);
    const BitmapRef scaled =
        platform::resize(view, std::size_t(W), std::size_t(H), platform::ResamplingKernel::Lanczos);
    if (code != 1 && code != 2 && code != 3)
        return scaled;
    return platform::quarterTurn(platform::viewOf(*scaled), code);
}

BitmapRef CGImageEx::Rotate(const BitmapRef& image, double degrees, int& outWidth, int& outHeight)
{
    if (!image)
        throw std::invalid_argument("No bitmap to rotate");
    const BitmapRef source = platform::toReadableLayout(image);
    const platform::ImageView view = platform::viewOf(*source);
    const double radians = degrees * M_PI / 180.0;
    // Canvas size in single precision, truncated, as the drawing layer sizes it.
    const float s = std::sin(float(radians)), c = std::cos(float(radians));
    const float W = float(view.width()), H = float(view.height());
    outWidth = int(W * std::fabs(c) + H * std::fabs(s));
    outHeight = int(W * std::fabs(s) + H * std::fabs(c));
    // A canvas never collapses below one pixel.
    outWidth = std::max(outWidth, 1);
    outHeight = std::max(outHeight, 1);
    checkOutputSize(outWidth, outHeight, "rotated canvas");
    return platform::rotate(view, radians, std::size_t(outWidth), std::size_t(outHeight));
}

BitmapRef CGImageEx::UpdateBrightnessContrast(const BitmapRef& image, int brightness, int contrast)
{
    const bool keepBrightness = brightness == 0 || brightness == 127;
    const bool keepContrast = contrast == 0 || contrast == 127;
    if (keepBrightness && keepContrast)
        return image;
    if (!image)
        throw std::invalid_argument("No bitmap to adjust");
    const double b = keepBrightness ? 0.0 : double(convertBrightness(brightness));
    const double k = keepContrast ? 1.0 : double(convertContrast(contrast));
    std::array<std::uint8_t, 256> table;
    for (int i = 0; i < 256; ++i)
    {
        const double v = (double(i) / 255.0 - 0.5) * k + 0.5 + b;
        table[std::size_t(i)] = std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
    const BitmapRef source = platform::toReadableLayout(image);
    return platform::applyLookupTable(platform::viewOf(*source), table);
}
} // namespace wsximaging
