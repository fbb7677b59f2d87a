/*
 *  KvrHalftone.cpp
 *
 *  Halftone removal (see KvrHalftone.h).
 *
 *    Blocks      BlockMap (one mark per 24 x 24 block), countBlock
 *    Decision    classifyBlocks
 *    Treatment   treatBlocks: texture, halftone and speckle openings
 *
 *  The tunables are constants of the call and the maps, the working copy
 *  and the 3 x 3 tables live for one call, so two threads never share them.
 */
#include "WsxImaging/VexKelvara/Sources/KvrHalftone.h"

#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int kBlock = 24;
constexpr int kBlockBytes = kBlock / 8;

/* One mark per block of 24 x 24 pixels. */
class BlockMap
{
public:
    BlockMap(int columns, int rows)
        : m_Columns(columns), m_Rows(rows), m_Marks(static_cast<std::size_t>(columns) * rows, 0)
    {
    }

    /* Marks the blocks within `radius` of a block (clipped to the map). */
    void mark(int column, int row, int radius)
    {
        for (int r = std::max(row - radius, 0); r <= std::min(row + radius, m_Rows - 1); ++r)
            for (int c = std::max(column - radius, 0); c <= std::min(column + radius, m_Columns - 1); ++c)
                m_Marks[static_cast<std::size_t>(r) * m_Columns + c] = 1;
        m_Any = true;
    }

    void add(const BlockMap& other)
    {
        for (std::size_t i = 0; i < m_Marks.size(); ++i)
            m_Marks[i] |= other.m_Marks[i];
        m_Any = m_Any || other.m_Any;
    }

    bool at(int column, int row) const { return m_Marks[static_cast<std::size_t>(row) * m_Columns + column] != 0; }
    bool any() const { return m_Any; }
    int columns() const { return m_Columns; }
    int rows() const { return m_Rows; }

private:
    int m_Columns, m_Rows;
    std::vector<std::uint8_t> m_Marks;
    bool m_Any = false;
};

struct BlockCounts
{
    long black = 0;
    long horizontalStarts = 0; /* black pixels with white on their left inside their byte */
    long verticalStarts = 0;   /* black pixels with white above */
    long isolated = 0;
};

BlockCounts countBlock(tag__IMAGE* image, const Kvr3x3Table& isolatedPixels, int column, int row)
{
    BlockCounts counts;
    const int firstByte = column * kBlockBytes;
    const int lastByte = std::min(firstByte + kBlockBytes, static_cast<int>(image->rowBytes)) - 1;
    const int firstRow = row * kBlock;
    const int lastRow = std::min(firstRow + kBlock, static_cast<int>(image->height)) - 1;
    for (int y = firstRow; y <= lastRow; ++y)
    {
        const std::uint8_t* pixels = KvrRow(image, y);
        const std::uint8_t* above = y > 0 ? KvrRow(image, y - 1) : nullptr;
        for (int b = firstByte; b <= lastByte; ++b)
        {
            const unsigned v = pixels[b];
            counts.black += kvrZerosPerByte[v];
            counts.horizontalStarts += __builtin_popcount(~v & (v >> 1) & 0x7Fu);
            counts.verticalStarts += __builtin_popcount(~v & (above ? above[b] : 0xFFu) & 0xFFu);
        }
    }
    counts.isolated = _Kvr3x3CountModifPtr(image, isolatedPixels, firstByte, lastByte, firstRow, lastRow, 0, 0x100);
    return counts;
}

struct Maps
{
    BlockMap texture, halftone, speckle;
};

/* The block decision of KvrHalftone.h; -42 when cancelled, else 0. */
int classifyBlocks(int handle, const KvrHalftoneTunables& t, Maps& maps)
{
    tag__IMAGE* image = IMGPTR(handle);
    Kvr3x3Table isolatedPixels;
    isolatedPixels.add(0x1EF, 0, 0x3F);
    long blocks = 0;
    for (int row = 0; row < maps.speckle.rows(); ++row)
        for (int column = 0; column < maps.speckle.columns(); ++column)
        {
            if (++blocks % 512 == 0 && !ServerDoCallBack(handle, kKvrProgressHalftone, 1))
                return KVR_ERR_CANCELLED;
            const BlockCounts c = countBlock(image, isolatedPixels, column, row);
            const long i = c.isolated;
            const long n = c.black - i;
            // Horizontal starts miss runs that begin a byte, so either count
            // may fall below the isolated pixels: never below zero.
            const long v = std::max(c.verticalStarts - i, 0L);
            const long h = std::max(c.horizontalStarts - i, 0L);
            auto speckleOnly = [&] {
                if (i >= t.LT_PixCnt)
                    maps.speckle.mark(column, row, 2);
            };
            if (n < t.MinPixels)
            {
                speckleOnly();
                continue;
            }
            long length = 0, limit = 0;
            if (v >= t.HM_IntCnt && n * 10 / v < t.IntLngMax)
            {
                length = n * 10 / v;
                limit = t.HM_IntLng;
            }
            else if (h >= t.HM_IntCnt && n * 9 / h < t.IntLngMax)
            {
                length = n * 9 / h;
                limit = t.HM_IntLng;
            }
            else
            {
                if (v + h < t.HMT_IntCnt || n * 10 / (v + h) >= 2 * t.IntLngMax)
                {
                    speckleOnly();
                    continue;
                }
                length = n * 10 / (v + h);
                limit = t.HMT_IntLng;
            }
            if (length <= limit && (i >= t.H_SmlPix || n <= t.H_Weight))
                maps.halftone.mark(column, row, 1);
            else
                maps.texture.mark(column, row, 0);
            maps.speckle.mark(column, row, 2);
        }
    return 0;
}

/* Whitens, per block, the pixels of `image` inside (marked) or outside the
 * map's blocks. */
void whitenBlocks(tag__IMAGE* image, const BlockMap& map, bool marked)
{
    for (int row = 0; row < map.rows(); ++row)
        for (int column = 0; column < map.columns(); ++column)
        {
            if (map.at(column, row) != marked)
                continue;
            const int left = column * kBlock;
            const int right = std::min(left + kBlock, static_cast<int>(image->width)) - 1;
            if (left > right)
                continue;
            for (int y = row * kBlock; y < std::min((row + 1) * kBlock, static_cast<int>(image->height)); ++y)
                KvrFillSpan(KvrRow(image, y), left, right, false);
        }
}

enum class Treatment
{
    Texture,
    Halftone,
    Speckle
};

int treatCopy(int handle, int copy, Treatment treatment)
{
    switch (treatment)
    {
    case Treatment::Texture:
    {
        const int trimmed = TrimDirect(copy, 1, 1, 1, 1, 0);
        return trimmed < 0 ? trimmed : FattenDirect(copy, 1, 1, 1, 1, 0);
    }
    case Treatment::Halftone:
    {
        if (!ServerDoCallBack(handle, kKvrProgressHalftone, 3))
            return KVR_ERR_CANCELLED;
        // White grows one pixel right and one row down, black then grows
        // back to the left and up: a 2 x 2 opening.
        const int trimmed = TrimDirect(copy, 0, 1, 0, 1, 0);
        return trimmed < 0 ? trimmed : FattenDirect(copy, 1, 0, 1, 0, 0);
    }
    default:
    {
        if (!ServerDoCallBack(handle, kKvrProgressHalftone, 4))
            return KVR_ERR_CANCELLED;
        Kvr3x3Table corners, lone;
        corners.add(0x022, 0x1CD, 0x3F);
        lone.add(0x1EF, 0x080, 0x3F);
        for (const Kvr3x3Table* table : {&corners, &lone})
        {
            const int passed = _Kvr3x3ProcessPtr(IMGPTR(copy), *table, 0x100);
            if (passed < 0)
                return passed;
        }
        if (!ServerDoCallBack(handle, kKvrProgressHalftone, 5))
            return KVR_ERR_CANCELLED;
        const tag_NOISE_PARAM specks{4, 4, 10, 0, kKvrEdgeAll};
        const int removed = _RemoveNoise(IMGPTR(copy), nullptr, &specks);
        return removed < 0 ? removed : 1;
    }
    }
}

/* Copies the image, keeps in the copy only the map's blocks, clears those
 * blocks in the image, treats the copy and adds its black back. */
int treatBlocks(int handle, const BlockMap& map, Treatment treatment)
{
    tag__IMAGE* image = IMGPTR(handle);
    const int copy = DuplicateImagePtr(image);
    if (copy < 0)
        return copy;
    whitenBlocks(IMGPTR(copy), map, false);
    const int treated = treatCopy(handle, copy, treatment);
    if (treated >= 0)
    {
        whitenBlocks(image, map, true);
        ImagesOR(image, IMGPTR(copy), 0, 0);
    }
    _DestroyImage(IMGPTR(copy));
    return treated < 0 ? treated : 1;
}

int removeHalftone(int handle)
{
    tag__IMAGE* image = IMGPTR(handle);
    const KvrHalftoneTunables tunables;
    WhittenRightMargin(image);
    WhittenBottomMargin(image);
    if (!ServerDoCallBack(handle, kKvrProgressHalftone, 6))
        return KVR_ERR_CANCELLED;
    const int columns = (image->width + kBlock - 1) / kBlock;
    const int rows = (image->height + kBlock - 1) / kBlock;
    Maps maps{BlockMap(columns, rows), BlockMap(columns, rows), BlockMap(columns, rows)};
    const int classified = classifyBlocks(handle, tunables, maps);
    if (classified < 0)
        return classified;
    if (!ServerDoCallBack(handle, kKvrProgressHalftone, 7))
        return KVR_ERR_CANCELLED;
    if (!maps.texture.any() && !maps.halftone.any() && !maps.speckle.any())
        return 0;
    maps.speckle.add(maps.halftone);
    if (!ServerDoCallBack(handle, kKvrProgressHalftone, 8) || !ServerDoCallBack(handle, kKvrProgressHalftone, 2))
        return KVR_ERR_CANCELLED;
    const std::pair<const BlockMap*, Treatment> order[] = {{&maps.texture, Treatment::Texture},
                                                           {&maps.halftone, Treatment::Halftone},
                                                           {&maps.speckle, Treatment::Speckle}};
    for (const auto& [map, treatment] : order)
    {
        if (!map->any())
            continue;
        const int treated = treatBlocks(handle, *map, treatment);
        if (treated < 0)
            return treated;
    }
    return 1;
}
} // namespace

int _KvrHlftRemoval(int handle, int)
{
    return KvrWorkInPlace(
        handle, [](int opened) { return removeHalftone(opened); }, KvrKeptWhenDone);
}
