// Finds the places of a page where bars may stand, from one walk over
// 16 x 16 tiles: tiles whose pixels change between dark and light often
// along one direction and seldom along the other. The engine of our own
// readers looks only there, so a page without bar-like runs costs it this
// walk and little else.
#pragma once

#include "Platform/Imaging/Graphics/ImageView.h"

#include <vector>

namespace wsximaging
{
namespace barcode
{
/// The side of the tiles the page is walked in.
constexpr int kBarTile = 16;

struct BarRegion
{
    struct Tile
    {
        int x = 0, y = 0; ///< top-left pixel
    };

    int x = 0, y = 0, width = 0, height = 0; ///< page pixels, cut to the page
    bool barsUpright = true;                 ///< true: the bars cross the rows; false: the columns
    std::vector<Tile> tiles;                 ///< its bar-like tiles
};

/*!
 *  findBarRegions()
 *
 *      Input:  page (Gray8 view with adjacent pixels)
 *      Return: the regions of bar-like tiles, without margins
 *
 *  Notes:
 *      (1) Dark is below the threshold that splits the page's grey values
 *          into two classes best (Otsu, on every fourth pixel of every
 *          fourth row), kept between 60 and 200.
 *      (2) Changes are counted on every second row and every second column.
 *          A tile is upright-bar-like when its changes along the rows are at
 *          least 6 (most rows cross an edge) and three times those along the
 *          columns; the other way round it is lying-bar-like.
 *      (3) Tiles of one kind join 8-connected, bridging gaps of up to three
 *          tiles across the bars (the inside of a wide bar or space has no
 *          changes); a region needs at least two tiles. Regions of one kind
 *          that follow each other across the bars (overlapping by half the
 *          shorter along them, at most six tiles or half that length apart)
 *          join too: a skewed row of short bars crosses tile rows and leaves
 *          gaps, and so does the inside of a wide bar at a high resolution.
 *          On a page of more than 2048 regions (noise, a screen) none join:
 *          joining compares every pair.
 *      (4) Throws std::invalid_argument for a view that is not Gray8 with
 *          adjacent pixels.
 */
std::vector<BarRegion> findBarRegions(const platform::ImageView& page);

/// The grey level that splits `page`'s sampled histogram into two classes
/// best (Otsu), kept between 60 and 200 (a blank page gives 128).
int pageThreshold(const platform::ImageView& page);
} // namespace barcode
} // namespace wsximaging
