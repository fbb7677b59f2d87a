// The despeckle wrapper: its settings record turned into the engine's speck
// limits, run in place on an engine image.
#pragma once

#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"

#include <cstdint>
#include <memory>

class KelvaraDespeckleImageFilter
{
public:
    KelvaraDespeckleImageFilter(std::int32_t maxWidth, std::int32_t maxHeight, std::int16_t repairDistance,
                                std::int32_t percent)
        : m_MaxWidth(maxWidth), m_MaxHeight(maxHeight), m_RepairDistance(repairDistance), m_Percent(percent)
    {
    }

    /// Largest width and height of a speck, its largest pixel count (width x
    /// percent x height / 100, truncated; at most 32767) and the repair
    /// distance, as the engine takes them.
    tag_NOISE noiseLimits() const;

    /// Removes the specks in place and answers the same image; writes no
    /// results. Throws std::exception when the engine fails.
    std::shared_ptr<KelvaraImage> run(const std::shared_ptr<KelvaraImage>& image, kelvara::Results& results) const;

    std::int32_t m_MaxWidth;
    std::int32_t m_MaxHeight;
    std::int16_t m_RepairDistance;
    std::int32_t m_Percent;
};
