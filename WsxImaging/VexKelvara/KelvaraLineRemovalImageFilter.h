// The line-removal wrapper: its settings record (a mode and one block per
// direction) turned into the engine's line records, run in place.
#pragma once

#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"
#include "WsxImaging/VexKelvara/Sources/KvrLines.h"

#include <cstdint>
#include <memory>

/// One direction's settings: whether it is searched, the method flag (bit 0:
/// run-based), the shortest line, the bridged gap and the deviation limit.
struct KelvaraLineDirection
{
    std::uint8_t enabled = 0;
    std::uint8_t method = 1;
    std::int32_t minLength = 0;
    std::int32_t gap = 0;
    std::int32_t deviation = 0;
};

class KelvaraLineRemovalImageFilter;

class KelvaraLineRemovalImageFilterInternal
{
public:
    explicit KelvaraLineRemovalImageFilterInternal(const KelvaraLineRemovalImageFilter* settings) : m_Settings(settings)
    {
    }
    /// Engine mode: 1 gives 4 (redraw), 2 gives 8 (grid), anything else 3
    /// (remove and repair).
    int engineMode() const;
    /// The direction's engine record (no angle limit).
    static tag_LINES linesOf(const KelvaraLineDirection& direction);
    void run(const std::shared_ptr<KelvaraImage>& image) const;

private:
    const KelvaraLineRemovalImageFilter* m_Settings;
};

class KelvaraLineRemovalImageFilter
{
public:
    /// Changes the image in place and answers it; writes no results. Throws
    /// std::exception when the engine fails.
    std::shared_ptr<KelvaraImage> run(const std::shared_ptr<KelvaraImage>& image, kelvara::Results& results) const;

    std::int32_t m_Mode = 0;
    KelvaraLineDirection m_Horizontal;
    KelvaraLineDirection m_Vertical;
};
