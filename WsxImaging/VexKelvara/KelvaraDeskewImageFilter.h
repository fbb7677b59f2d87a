// Deskew settings as one record and the engine work behind them: measure
// and straighten (mode 1), rotate by a given angle (mode 2), or measure only
// (mode 3). Modes 1 and 3 write "SkewAngle" (degrees, one decimal).
#pragma once

#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"

#include <cstdint>

class KelvaraDeskewImageFilter
{
public:
    std::int32_t mode = 1;       ///< 1 measure and straighten, 2 rotate, 3 measure only
    std::int32_t searchBits = 2; ///< bit 0 searches lines down, bit 1 lines across
    std::int32_t quality = 80;   ///< at most 15 x quality sampled objects
    std::int32_t threshold = 0;  ///< degrees below which nothing is straightened
    std::int32_t range = 25;     ///< degrees searched either way
    std::int32_t classing = 1;   ///< 4 classes objects by size
    std::int32_t unused = 1;
    double angle = 0.0;           ///< degrees to rotate by in mode 2
    std::int32_t fill = 1;        ///< 1 black corners, anything else white
    std::uint8_t orientation = 0; ///< 8 turns the straightened page upright

    /// The straightened or rotated image, the same image (mode 3), or empty
    /// when mode 1 measured no skew. Throws std::exception for another mode
    /// or an engine failure.
    std::shared_ptr<KelvaraImage> run(const std::shared_ptr<KelvaraImage>& image, kelvara::Results& results) const;
};

class KelvaraDeskewImageFilterInternal
{
public:
    explicit KelvaraDeskewImageFilterInternal(const KelvaraDeskewImageFilter* settings) : m_Settings(settings) {}

    /// The engine's measurement settings; the orientation fix only when
    /// straightening.
    tag_SKEWMEAS initSkewMeasure(bool measureOnly) const;
    /// Measured nSkew in tenths.
    int detectImageSkew(const std::shared_ptr<KelvaraImage>& image) const;
    /// The straightened image, or empty when both measured skews are 0;
    /// `tenths` receives nSkew.
    std::shared_ptr<KelvaraImage> deskewImage(const std::shared_ptr<KelvaraImage>& image, int& tenths) const;
    std::shared_ptr<KelvaraImage> rotateImage(const std::shared_ptr<KelvaraImage>& image) const;

private:
    const int m_Scale = 10;
    const int m_RangeOffset = 1;
    const KelvaraDeskewImageFilter* m_Settings;
};
