// A photograph-like picture drawn in code: a light page with dark bars for
// text rows, turned and put in perspective on a darker, unevenly lit
// background with a little noise. The page's corners in the picture are
// known exactly.
#pragma once

#include "Imvora/RawImage.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace imvoratest
{
struct Point
{
    double x, y;
};

// The projective map taking from[k] to to[k] (k = 0..3), by solving the
// eight linear equations with Gaussian elimination.
class Homography
{
public:
    Homography(const std::array<Point, 4>& from, const std::array<Point, 4>& to)
    {
        double m[8][9] = {};
        for (int k = 0; k < 4; ++k)
        {
            const double u = from[k].x, v = from[k].y, x = to[k].x, y = to[k].y;
            const double rowX[9] = {u, v, 1, 0, 0, 0, -u * x, -v * x, x};
            const double rowY[9] = {0, 0, 0, u, v, 1, -u * y, -v * y, y};
            std::copy(rowX, rowX + 9, m[2 * k]);
            std::copy(rowY, rowY + 9, m[2 * k + 1]);
        }
        for (int c = 0; c < 8; ++c)
        {
            int pivot = c;
            for (int r = c + 1; r < 8; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                    pivot = r;
            for (int k = 0; k < 9; ++k)
                std::swap(m[c][k], m[pivot][k]);
            for (int r = 0; r < 8; ++r)
                if (r != c)
                {
                    const double f = m[r][c] / m[c][c];
                    for (int k = c; k < 9; ++k)
                        m[r][k] -= f * m[c][k];
                }
        }
        for (int k = 0; k < 8; ++k)
            m_H[k] = m[k][8] / m[k][k];
        m_H[8] = 1;
    }
    Point operator()(Point p) const
    {
        const double w = m_H[6] * p.x + m_H[7] * p.y + m_H[8];
        return {(m_H[0] * p.x + m_H[1] * p.y + m_H[2]) / w, (m_H[3] * p.x + m_H[4] * p.y + m_H[5]) / w};
    }

private:
    double m_H[9];
};

struct PhotoFixture
{
    int width, height;            // the picture
    double pageWidth, pageHeight; // the page's own size
    std::array<Point, 4> corners; // top-left, top-right, bottom-right, bottom-left in the picture
    std::vector<double> rowTops;  // text rows: top and bottom in page units
    double rowHeight;
    double textLeft, textRight; // text rows run between these, in page units

    bool inText(double u, double v) const
    {
        if (u < textLeft || u > textRight)
            return false;
        for (double top : rowTops)
            if (v >= top && v < top + rowHeight)
                return true;
        return false;
    }

    // The picture, three channels (blue, green, red).
    imvora::RawImage draw(unsigned seed) const
    {
        const std::array<Point, 4> page = {Point{0, 0}, Point{pageWidth, 0}, Point{pageWidth, pageHeight},
                                           Point{0, pageHeight}};
        const Homography toPage(corners, page);
        std::mt19937 random(seed);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const Point p = toPage({x + 0.5, y + 0.5});
                int value;
                if (p.x >= 0 && p.x < pageWidth && p.y >= 0 && p.y < pageHeight)
                    value = inText(p.x, p.y) ? 45 : 215 + 15 * x / width;
                else
                    value = 50 + 25 * y / height; // the table, lit unevenly
                value += static_cast<int>(random() % 7) - 3;
                std::uint8_t* out = &bytes[(static_cast<std::size_t>(y) * width + x) * 3];
                out[0] = static_cast<std::uint8_t>(value - 8);
                out[1] = static_cast<std::uint8_t>(value);
                out[2] = static_cast<std::uint8_t>(value + 5);
            }
        return imvora::RawImage(width, height, 3, bytes.data());
    }
};

// A page of 420 x 600 units turned by a few degrees, nearer at the bottom,
// scaled by `scale` (1: a 640 x 800 picture).
inline PhotoFixture a4Photo(double scale = 1.0)
{
    PhotoFixture f;
    f.width = static_cast<int>(640 * scale);
    f.height = static_cast<int>(800 * scale);
    f.pageWidth = 420;
    f.pageHeight = 600;
    f.corners = {Point{120 * scale, 90 * scale}, Point{515 * scale, 110 * scale}, Point{545 * scale, 710 * scale},
                 Point{85 * scale, 690 * scale}};
    for (double top = 60; top < 560; top += 40)
        f.rowTops.push_back(top);
    f.rowHeight = 12;
    f.textLeft = 40;
    f.textRight = 380;
    return f;
}
} // namespace imvoratest
