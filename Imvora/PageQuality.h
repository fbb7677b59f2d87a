/*
 *  PageQuality.h
 *
 *  QualityData: the page-area and right-angle measures of a picture, taken
 *  on a copy reduced by `step` first and retried on the full picture when
 *  the reduced copy gives a poor but non-zero score.
 *
 *      measureQuadrilateral()   page area in per cent (retry for 1..49)
 *      measurePerspective()     right-angle score (retry for 1..84)
 *      copyCorners()            the corners found, in full-picture pixels
 */
#pragma once

#include "Imvora/RawImage.h"

namespace imvora
{
class QualityData
{
public:
    enum Mode
    {
        NothingMeasured = 0,
        CornersOfReducedCopy = 1,
        CornersOfPicture = 2
    };

    int measureQuadrilateral(const RawImage& picture);
    int measurePerspective(const RawImage& picture);
    void copyCorners(array<EPointBase<int>>& out) const;

    int mode() const { return m_Mode; }
    int step() const { return m_Step; }

private:
    template <typename Measure>
    int measureWithRetry(const RawImage& picture, int retryBelow, Measure measure);

    RawImage m_Reduced;
    int m_Mode = NothingMeasured;
    int m_Step = 5;
    array<EPointBase<int>> m_Corners;
};
} // namespace imvora
