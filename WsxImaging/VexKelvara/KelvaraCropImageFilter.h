// Crop settings as one record and the engine work behind them: crop to the
// content with margins (mode 0), cut or pad to a fixed size (mode 1),
// measure the margins only (mode 2), or add or cut margins (mode 3). Modes 0
// and 2 write "LeftMargin", "TopMargin", "RightMargin" and "BottomMargin".
#pragma once

#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"

#include <cstdint>

class KelvaraCropImageFilter
{
public:
    std::int32_t mode = 0;
    std::int32_t verticalAlignment = 0;   ///< fixed size: 0 centred, 2 bottom, else top
    std::int32_t horizontalAlignment = 0; ///< fixed size: 0 centred, 2 right, else left
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t symmetric = 0;         ///< right and bottom take the left and top values
    std::int32_t width = 0, height = 0; ///< fixed size in pixels

    /// The new image, or empty when nothing changes (always in mode 2).
    /// A white page has no content: mode 0 then reports its margins
    /// ({W, H, W, H}) and returns empty. Throws std::exception for another
    /// mode or an engine failure.
    std::shared_ptr<KelvaraImage> run(const std::shared_ptr<KelvaraImage>& image, kelvara::Results& results) const;
};

class KelvaraCropImageFilterInternal
{
public:
    explicit KelvaraCropImageFilterInternal(const KelvaraCropImageFilter* settings) : m_Settings(settings) {}

    std::shared_ptr<KelvaraImage> doAutoCrop(const std::shared_ptr<KelvaraImage>& image,
                                             kelvara::Results& results) const;
    std::shared_ptr<KelvaraImage> doFixedCrop(const std::shared_ptr<KelvaraImage>& image) const;
    void doDetectOnly(const std::shared_ptr<KelvaraImage>& image, kelvara::Results& results) const;
    std::shared_ptr<KelvaraImage> doCropMargins(const std::shared_ptr<KelvaraImage>& image) const;

private:
    void margins(int& left, int& top, int& right, int& bottom) const;

    const KelvaraCropImageFilter* m_Settings;
};
