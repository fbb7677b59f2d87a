// A region of the page seen along its bars: the direction across the bars
// is measured from the region's grey gradients, and the region (with
// margins for its quiet zones) is sampled into a picture whose rows cross
// the bars and whose columns follow them, so that the readers work on
// upright bars whatever the page's turn and skew. The frame maps its
// points back to the page; sampleFixedPoint() takes a row of page points
// bilinearly.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"
#include "WsxImaging/BarcodeEngines/BarRegions.h"
#include "WsxImaging/BarcodeEngines/BarcodeType.h"
#include "WsxImaging/BarcodeEngines/ReadingImages.h"

#include <algorithm>
#include <optional>
#include <string>

namespace wsximaging
{
namespace barcode
{
struct PagePoint
{
    double x = 0, y = 0;
};

/// A symbol read in a frame: its box in frame positions, and whether it
/// read from the rows' ends (turned half a turn against the frame).
struct FrameSymbol
{
    BarcodeType type = BarcodeTypeNone;
    std::string text;
    bool reversed = false;
    double left = 0, right = 0, top = 0, bottom = 0;
};

/// What a quick look found on one scan line of a frame: a symbol of a row-
/// read type (`key` its text), or a train of postal bars (type
/// BarcodeTypeNone, `key` the number of bars); its span along the line.
struct LineFinding
{
    BarcodeType type = BarcodeTypeNone;
    std::string key;
    double left = 0, right = 0;
};

/// Where a dark bar ends up and down a frame's columns.
struct BarEnds
{
    double top = 0, bottom = 0;
};

/*!
 *  measureBarEnds()
 *
 *      Input:  frame (upright bars)
 *              center, halfWidth (the columns averaged: center +- halfWidth,
 *                                 at least one)
 *              row (a row the bar covers)
 *              threshold (the grey level between the bar and the ground)
 *              reach (the most rows looked at either way)
 *              gap (light rows the bar may pass over: specks of noise in a
 *                   thin bar of a bitonal scan)
 *      Return: the first and the last frame position the bar covers, where
 *              the averaged column rises past `threshold`, to a tenth of a
 *              pixel; at `reach` when the bar goes on
 */
BarEnds measureBarEnds(const GrayImage& frame, double center, double halfWidth, int row, double threshold, int reach,
                       int gap = 0);
/// measureBarEnds() of a light space: how far it stays light up and down
/// the frame, passing over at most `gap` dark rows.
BarEnds measureSpaceEnds(const GrayImage& frame, double center, double halfWidth, int row, double threshold, int reach,
                         int gap = 0);

/*!
 *  sampleFixedPoint()
 *
 *      Input:  pixels, stride (a Gray8 page)
 *              fx, fy (the first point, in 16.16 fixed point: pixel
 *                      centres at whole numbers)
 *              du, dv (the step from point to point, 16.16, at most one
 *                      pixel each way)
 *              count (points)
 *      Output: out (count values)
 *
 *  Notes:
 *      (1) Bilinear: with tx, ty the fractions and p the pixel below and left
 *          of a point, top = p[0] (65536 - tx) + p[1] tx and bottom likewise
 *          on the next row; the value is (top (65536 - ty) + bottom ty +
 *          2^31) >> 32. Every point's four neighbours must lie on the page,
 *          with a pixel to spare after them along the row and down.
 *      (2) Eight points at a time where the processor has AVX2, the same
 *          values.
 */
void sampleFixedPoint(const std::uint8_t* pixels, std::size_t stride, std::int64_t fx, std::int64_t fy, std::int64_t du,
                      std::int64_t dv, int count, std::uint8_t* out);

class BarFrame
{
public:
    /// The frame's margin along the bars, in pixels.
    static constexpr int kMarginAlong = kBarTile;

    /*!
     *  measure()
     *
     *      Input:  page (Gray8 view with adjacent pixels)
     *              region (bar-like tiles of the page)
     *              dotsPerInch (the page's resolution across the bars; 0
     *                           when unknown)
     *      Return: the region's frame (its place on the page; sample() takes
     *              its pixels), or nothing when its gradients have no clear
     *              direction (coherence below 0.35) or point the other way
     *              than the region's tiles
     *
     *  Notes:
     *      (1) The direction across the bars is that of the largest
     *          eigenvector of the structure tensor of the gradients in the
     *          region's bar-like tiles (text beside the bars would lean it;
     *          at most 64 tiles, spread over the region),
     *          from Scharr's operator on the page smoothed by a 3 x 3 box on
     *          every second pixel of every second row: within a tenth of a
     *          degree on grey pages, a sixth on bitonal ones. It points right
     *          for upright bars and down for lying ones, so a frame row is
     *          read left to right, or top to bottom.
     *      (2) The margins along the rows are all the quiet zone a reader
     *          sees: the most of four tiles, 0.35 of the region's length (a
     *          patch's wide bar) and a quarter inch where the resolution is
     *          known (a small symbol's quiet zone at a high resolution);
     *          along the columns one tile. Points outside the page sample
     *          white.
     *      (3) Sampled bilinearly, one frame pixel a page pixel; a frame that
     *          leans by less than a quarter pixel over its length takes the
     *          page's pixels as they are.
     */
    static std::optional<BarFrame> measure(const platform::ImageView& page, const BarRegion& region,
                                           double dotsPerInch = 0);

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    /// The frame rows the region itself covers (without the margins along
    /// the bars): [regionTop(), regionBottom()).
    int regionTop() const { return kMarginAlong; }
    int regionBottom() const { return std::max(kMarginAlong, m_Height - kMarginAlong); }
    /// Frame row `j` (0 <= j < height()) of `page` (the view it was measured
    /// on) into `out` (width() values).
    void sampleRow(const platform::ImageView& page, int j, std::uint8_t* out) const;
    /// The whole frame of `page` (the view it was measured on).
    GrayImage sample(const platform::ImageView& page) const;
    /// The page point of frame position (i, j): i along the rows, j down the columns.
    PagePoint toPage(double i, double j) const
    {
        return {m_OriginX + i * m_AcrossX + j * m_AlongX, m_OriginY + i * m_AcrossY + j * m_AlongY};
    }
    /// The page direction of a frame row read forwards (reversed: backwards),
    /// in degrees, clockwise for the viewer (0: left to right).
    double readingAngle(bool reversed) const;

private:
    int m_Width = 0, m_Height = 0;
    bool m_Straight = false; ///< axis-aligned to within a quarter pixel
    double m_OriginX = 0, m_OriginY = 0;
    double m_AcrossX = 1, m_AcrossY = 0, m_AlongX = 0, m_AlongY = 1;
};
} // namespace barcode
} // namespace wsximaging
