#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"

#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <cstdint>
#include <cstdio>
#include <exception>

namespace kelvara
{
std::string formatSkewAngle(int tenths)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", tenths / 10.0);
    return text;
}

void writeMargins(Results& results, int left, int top, int right, int bottom)
{
    results["LeftMargin"] = std::to_string(left);
    results["TopMargin"] = std::to_string(top);
    results["RightMargin"] = std::to_string(right);
    results["BottomMargin"] = std::to_string(bottom);
}

std::shared_ptr<KelvaraImage> cropImageWithMargins(const std::shared_ptr<KelvaraImage>& image, int left, int top,
                                                   int right, int bottom)
{
    if (left == 0 && top == 0 && right == 0 && bottom == 0)
        return nullptr;
    FilterRun run;
    const long width = image->GetWidth(), height = image->GetHeight();
    // Sums in 64 bits before any 16-bit record sees them.
    const long long newWidth = static_cast<long long>(width) + left + right;
    const long long newHeight = static_cast<long long>(height) + top + bottom;
    if (newWidth < 1 || newHeight < 1 || newWidth > kKvrMaxSide || newHeight > kKvrMaxSide)
        throw std::exception();
    auto cropped = KelvaraImage::CreateEmptyImage(static_cast<int>(newWidth), static_cast<int>(newHeight),
                                                  image->GetXResolution(), image->GetYResolution());
    const tag_RECT area{static_cast<std::int16_t>(left < 0 ? -left : 0), static_cast<std::int16_t>(top < 0 ? -top : 0),
                        static_cast<std::int16_t>(right < 0 ? width + right - 1 : width - 1),
                        static_cast<std::int16_t>(bottom < 0 ? height + bottom - 1 : height - 1)};
    kelvaraCheck(KVR_PasteArea(cropped->GetHandle(), left > 0 ? left : 0, top > 0 ? top : 0, kKvrOpCopy,
                               image->GetHandle(), kKvrAreaRect, &area));
    return cropped;
}
} // namespace kelvara
