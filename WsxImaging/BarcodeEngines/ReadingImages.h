// The grey pictures the barcode engine reads besides the page itself: the
// layers of a reduced-size pyramid (ZXing's own reduced reading is not used:
// ZXing 1.4 aborts the process when it merges a linear symbol found on two
// layers), windows copied from the page, inverted for light-on-dark symbols
// or enlarged across the bars for thin linear symbols, and copies in which
// the linear symbols already read are painted over.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/ImageView.h"
#include "WsxImaging/BarcodeEngines/SymbolWindows.h"

#include <cstdint>
#include <vector>

namespace wsximaging
{
namespace barcode
{
/// An owned Gray8 picture with adjacent rows.
class GrayImage
{
public:
    GrayImage() = default;
    /// Throws std::invalid_argument when a side is not positive.
    GrayImage(int width, int height);

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    std::uint8_t* row(int y) { return m_Pixels.data() + std::size_t(y) * std::size_t(m_Width); }
    platform::ImageView view() const;
    /// Sets the pixels of `area` (cut to the picture) to `value`.
    void fill(const SymbolWindow& area, std::uint8_t value);

private:
    int m_Width = 0, m_Height = 0;
    std::vector<std::uint8_t> m_Pixels;
};

/*!
 *  grayPage()
 *
 *      Input:  bitmap (any layout the platform converts)
 *              storage (keeps the grey pixels alive when they had to be made)
 *      Return: a Gray8 view of the page with adjacent pixels
 *
 *  Notes:
 *      (1) Every engine reads grey: a Gray8 page is viewed as it is, any
 *          other layout is converted (CompositeBarcodeEngine does it once
 *          for all its engines).
 */
platform::ImageView grayPage(const platform::BitmapRef& bitmap, platform::BitmapRef& storage);

/*!
 *  reduceByThree()
 *
 *      Input:  source (Gray8 view with adjacent pixels, at least 3 pixels a side)
 *      Return: the source reduced three times in both directions
 *
 *  Notes:
 *      (1) Each pixel is the mean of a 3 x 3 block; a last partial row or
 *          column of blocks is dropped, as in ZXing's own pyramid.
 */
GrayImage reduceByThree(const platform::ImageView& source);

/*!
 *  copyWindow()
 *
 *      Input:  source (Gray8 view with adjacent pixels)
 *              window (inside source)
 *              invert (true: 255 - value)
 *              enlargeX, enlargeY (whole factors of 1 or more)
 *      Return: the window's pixels, inverted when asked and enlarged
 *
 *  Notes:
 *      (1) Enlarging interpolates cubically (Catmull-Rom): it keeps the
 *          edges of bars one or two pixels wide steep, where a linear
 *          interpolation smears them into grey.
 *      (2) Throws std::invalid_argument for a window outside the source or
 *          a factor below 1.
 */
GrayImage copyWindow(const platform::ImageView& source, const SymbolWindow& window, bool invert, int enlargeX,
                     int enlargeY);
/*!
 *  linearSymbolArea()
 *
 *      Input:  picture (Gray8 view with adjacent pixels)
 *              band (the rows, or columns, a linear reader decoded: the
 *                    bars' first to last pixel across, a band along them)
 *              barsUpright (true: bars cross the rows; false: the columns)
 *      Return: the band stretched along the bars as far as they go
 *
 *  Notes:
 *      (1) The middle line of the band is split at the middle of its darkest
 *          and lightest pixel; the area grows a line at a time while at least
 *          four fifths of the next line, split at the same level, match the
 *          line before (so slightly turned bars are followed too) and it
 *          keeps at least half the edges of the middle line, at most twice
 *          the symbol's length each way.
 */
SymbolWindow linearSymbolArea(const platform::ImageView& picture, const SymbolWindow& band, bool barsUpright);
} // namespace barcode
} // namespace wsximaging
