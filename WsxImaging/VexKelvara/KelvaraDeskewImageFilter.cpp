#include "WsxImaging/VexKelvara/KelvaraDeskewImageFilter.h"

#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <cmath>
#include <exception>
#include <limits>

namespace
{
std::uint8_t fillByte(std::int32_t fill)
{
    return fill == 1 ? 0x00 : 0xFF;
}

std::int16_t clampShort(double value)
{
    if (!std::isfinite(value))
        throw std::exception();
    if (value > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    if (value < std::numeric_limits<std::int16_t>::min())
        return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(value);
}
} // namespace

tag_SKEWMEAS KelvaraDeskewImageFilterInternal::initSkewMeasure(bool measureOnly) const
{
    const std::int32_t bits = m_Settings->searchBits;
    unsigned flags = ((bits & 1) ? 2u : 0u) | ((bits & 2) ? 1u : 0u);
    flags |= m_Settings->classing == 4 ? 0x20u : 0x10u;
    if (!measureOnly)
        flags |= static_cast<unsigned>(m_Settings->orientation) * 8u;
    tag_SKEWMEAS measure{};
    measure.wFlags = static_cast<std::uint16_t>(flags);
    measure.nRange = clampShort(double(m_Scale) * m_Settings->range - m_RangeOffset);
    measure.nQuality = clampShort(m_Settings->quality);
    measure.nThreshold = clampShort(double(m_Scale) * m_Settings->threshold);
    measure.cFill = fillByte(m_Settings->fill);
    return measure;
}

int KelvaraDeskewImageFilterInternal::detectImageSkew(const std::shared_ptr<KelvaraImage>& image) const
{
    kelvara::FilterRun run;
    const tag_SKEWMEAS measure = initSkewMeasure(true);
    tag_SKEW skew{};
    kelvaraCheck(KVR_GetImageSkew(image->GetHandle(), &skew, &measure));
    return skew.nSkew;
}

std::shared_ptr<KelvaraImage> KelvaraDeskewImageFilterInternal::deskewImage(const std::shared_ptr<KelvaraImage>& image,
                                                                            int& tenths) const
{
    kelvara::FilterRun run;
    const tag_SKEWMEAS measure = initSkewMeasure(false);
    tag_SKEW skew{};
    const int handle = kelvaraCheck(KVR_DeskewImageEx(image->GetHandle(), &measure, &skew));
    auto straightened = std::make_shared<KelvaraImage>(handle);
    tenths = skew.nSkew;
    if (skew.nSkew == 0 && skew.nSkew2 == 0)
        return nullptr; // the copy goes with `straightened`
    return straightened;
}

std::shared_ptr<KelvaraImage>
KelvaraDeskewImageFilterInternal::rotateImage(const std::shared_ptr<KelvaraImage>& image) const
{
    kelvara::FilterRun run;
    tag_SKEW skew{};
    skew.nSkew = skew.nSkew2 = clampShort(std::trunc(m_Settings->angle));
    skew.cFill = fillByte(m_Settings->fill);
    return std::make_shared<KelvaraImage>(kelvaraCheck(KVR_SetImageSkew(image->GetHandle(), &skew)));
}

std::shared_ptr<KelvaraImage> KelvaraDeskewImageFilter::run(const std::shared_ptr<KelvaraImage>& image,
                                                            kelvara::Results& results) const
{
    if (!image)
        throw std::exception();
    const KelvaraDeskewImageFilterInternal engine(this);
    switch (mode)
    {
    case 1:
    {
        int tenths = 0;
        auto straightened = engine.deskewImage(image, tenths);
        results["SkewAngle"] = kelvara::formatSkewAngle(tenths);
        return straightened;
    }
    case 2:
        return engine.rotateImage(image);
    case 3:
        results["SkewAngle"] = kelvara::formatSkewAngle(engine.detectImageSkew(image));
        return image;
    default:
        throw std::exception();
    }
}
