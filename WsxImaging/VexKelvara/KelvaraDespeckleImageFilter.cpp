#include "WsxImaging/VexKelvara/KelvaraDespeckleImageFilter.h"

#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <algorithm>

namespace
{
std::int16_t toShort(double value)
{
    return static_cast<std::int16_t>(std::clamp(value, 0.0, 32767.0));
}
} // namespace

tag_NOISE KelvaraDespeckleImageFilter::noiseLimits() const
{
    // The engine's limits are 16-bit: each is kept within 0 to 32767 rather
    // than wrapped.
    const std::int16_t width = toShort(m_MaxWidth), height = toShort(m_MaxHeight);
    const double pixels = static_cast<double>(width) * m_Percent * height / 100.0;
    return {width, height, toShort(pixels), std::max<std::int16_t>(m_RepairDistance, 0)};
}

std::shared_ptr<KelvaraImage> KelvaraDespeckleImageFilter::run(const std::shared_ptr<KelvaraImage>& image,
                                                               kelvara::Results&) const
{
    kelvara::FilterRun session;
    const tag_NOISE limits = noiseLimits();
    kelvaraCheck(KVR_CleanNoise(image->GetHandle(), &limits));
    return image;
}
