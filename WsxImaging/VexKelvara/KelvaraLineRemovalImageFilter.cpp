#include "WsxImaging/VexKelvara/KelvaraLineRemovalImageFilter.h"

#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <algorithm>

namespace
{
std::int16_t toShort(std::int32_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767));
}
} // namespace

int KelvaraLineRemovalImageFilterInternal::engineMode() const
{
    switch (m_Settings->m_Mode)
    {
    case 1:
        return kKvrLinesRedraw;
    case 2:
        return kKvrLinesGrid;
    default:
        return kKvrLinesRemove | kKvrLinesRepair;
    }
}

tag_LINES KelvaraLineRemovalImageFilterInternal::linesOf(const KelvaraLineDirection& direction)
{
    return {toShort(direction.minLength), toShort(direction.gap), toShort(direction.deviation), -1,
            static_cast<std::int16_t>(direction.method & 1)};
}

void KelvaraLineRemovalImageFilterInternal::run(const std::shared_ptr<KelvaraImage>& image) const
{
    kelvara::FilterRun session;
    const tag_LINES horizontal = linesOf(m_Settings->m_Horizontal), vertical = linesOf(m_Settings->m_Vertical);
    kelvaraCheck(KVR_CorrectLines(image->GetHandle(), engineMode(),
                                  m_Settings->m_Horizontal.enabled ? &horizontal : nullptr,
                                  m_Settings->m_Vertical.enabled ? &vertical : nullptr));
}

std::shared_ptr<KelvaraImage> KelvaraLineRemovalImageFilter::run(const std::shared_ptr<KelvaraImage>& image,
                                                                 kelvara::Results&) const
{
    KelvaraLineRemovalImageFilterInternal(this).run(image);
    return image;
}
