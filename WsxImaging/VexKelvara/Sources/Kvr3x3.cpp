/*
 *  Kvr3x3.cpp
 *
 *  The 3 x 3 machine: pattern transforms, tables, the pass and the counting
 *  pass, and the per-thread slots. See Kvr3x3.h.
 *
 *  A pass works on 64 pixels at a time: for each of the nine positions of
 *  the neighbourhood it builds the word of neighbours (the row above, the
 *  row itself or the row below, shifted by one pixel left or right), and a
 *  pattern matches where every cared position has the pattern's colour.
 *  This tests 64 pixels against a pattern with at most nine word
 *  operations; the byte-wise skip rules are applied only to bytes where
 *  something would flip.
 */
#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace
{
constexpr std::uint64_t kAllWhite = ~std::uint64_t{0};

/* Position of grid cell (row, column) in a pattern word. */
constexpr int bitOf(int row, int column)
{
    return 3 * row + (2 - column);
}

/* Source cell of destination cell (r, c) under each transform. */
void sourceCell(int transform, int r, int c, int& sr, int& sc)
{
    switch (transform)
    {
    case 0: sr = r; sc = c; break;          // R0
    case 1: sr = 2 - c; sc = r; break;      // R90
    case 2: sr = 2 - r; sc = 2 - c; break;  // R180
    case 3: sr = c; sc = 2 - r; break;      // R270
    case 4: sr = r; sc = 2 - c; break;      // F0: left-right mirror
    case 5: sr = 2 - c; sc = 2 - r; break;  // F90 = R90 of F0
    case 6: sr = 2 - r; sc = c; break;      // F180
    default: sr = c; sc = r; break;         // F270
    }
}

inline std::uint64_t bigEndianWord(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

/* One row as 64-pixel words (the most significant bit the leftmost pixel)
 * with a white word at each end: words[k + 1] holds pixels 64k..64k+63.
 * Bytes beyond the row's bytes read white. */
class RowWords
{
public:
    explicit RowWords(int rowBytes)
        : m_RowBytes(rowBytes), m_Count((rowBytes + 7) / 8), m_Words(static_cast<std::size_t>(m_Count) + 2, kAllWhite)
    {
    }

    /* Loads words first..last (clipped) of a row, or white for null. */
    void load(const std::uint8_t* row, int first, int last)
    {
        first = std::max(first, 0);
        last = std::min(last, m_Count - 1);
        for (int k = first; k <= last; ++k)
        {
            const int start = 8 * k;
            if (!row)
                m_Words[k + 1] = kAllWhite;
            else if (start + 8 <= m_RowBytes)
                m_Words[k + 1] = bigEndianWord(row + start);
            else
            {
                std::uint8_t tail[8];
                std::memset(tail, 0xFF, sizeof tail);
                std::memcpy(tail, row + start, static_cast<std::size_t>(m_RowBytes - start));
                m_Words[k + 1] = bigEndianWord(tail);
            }
        }
    }

    const std::uint64_t* padded() const { return m_Words.data(); }
    int count() const { return m_Count; }

    /* Byte j of the row; outside the row white. */
    std::uint8_t byteAt(long j) const
    {
        if (j < 0 || j >= static_cast<long>(m_Count) * 8)
            return 0xFF;
        return static_cast<std::uint8_t>(m_Words[static_cast<std::size_t>(j / 8) + 1] >> (56 - 8 * (j % 8)));
    }

private:
    int m_RowBytes;
    int m_Count;
    std::vector<std::uint64_t> m_Words;
};

/* A table made ready for word-wise matching: per pattern the cared
 * positions and, per position, the word to XOR so that a match is all ones. */
struct CompiledTable
{
    struct Term
    {
        std::uint8_t position;
        std::uint64_t invert;
    };
    std::vector<std::vector<Term>> patterns;
    std::uint16_t usedPositions = 0;

    explicit CompiledTable(const Kvr3x3Table& table)
    {
        for (const Kvr3x3Pattern& pattern : table.patterns())
        {
            std::vector<Term> terms;
            for (int b = 0; b < 9; ++b)
                if (!(pattern.dontCare & (1 << b)))
                {
                    terms.push_back({static_cast<std::uint8_t>(b), (pattern.value & (1 << b)) ? 0 : kAllWhite});
                    usedPositions = static_cast<std::uint16_t>(usedPositions | (1 << b));
                }
            patterns.push_back(std::move(terms));
        }
    }

    /* Pixels of word k (1-based in the padded rows) whose neighbourhood
     * matches any pattern. */
    std::uint64_t matches(const std::uint64_t* above, const std::uint64_t* row, const std::uint64_t* below,
                          int k) const
    {
        std::uint64_t neighbours[9];
        const std::uint64_t* rows[3] = {above, row, below};
        for (int r = 0; r < 3; ++r)
        {
            const std::uint64_t* w = rows[r];
            if (usedPositions & (1 << bitOf(r, 0)))
                neighbours[bitOf(r, 0)] = (w[k] >> 1) | (w[k - 1] << 63);
            neighbours[bitOf(r, 1)] = w[k];
            if (usedPositions & (1 << bitOf(r, 2)))
                neighbours[bitOf(r, 2)] = (w[k] << 1) | (w[k + 1] >> 63);
        }
        std::uint64_t any = 0;
        for (const std::vector<Term>& terms : patterns)
        {
            std::uint64_t match = kAllWhite;
            for (const Term& term : terms)
                match &= neighbours[term.position] ^ term.invert;
            any |= match;
        }
        return any;
    }
};

/* Pixels of each word that lie inside the width. */
std::vector<std::uint64_t> widthMasks(int width, int words)
{
    std::vector<std::uint64_t> masks(static_cast<std::size_t>(words), 0);
    for (int k = 0; k < words; ++k)
    {
        const long first = 64L * k;
        if (first + 64 <= width)
            masks[k] = kAllWhite;
        else if (first < width)
            masks[k] = kAllWhite << (64 - (width - first));
    }
    return masks;
}

/* The skip rules of a pass, applied to the bytes of word k where
 * something would flip. */
class SkipRules
{
public:
    explicit SkipRules(int flags) : m_Flags(flags), m_EqualByte(flags & 0x1FF) {}

    /* Whole-word shortcut: true when every byte of word k is skipped. */
    bool skipsWord(const RowWords& above, const RowWords& row, const RowWords& below, int k) const
    {
        const std::uint64_t c = row.padded()[k + 1];
        if (m_EqualByte == 0xFF && c == kAllWhite)
            return true;
        if (m_EqualByte == 0 && c == 0)
            return true;
        const long firstByte = 8L * k;
        if (m_Flags & 0x1000)
        {
            if (c == kAllWhite && above.padded()[k + 1] == kAllWhite && below.padded()[k + 1] == kAllWhite &&
                edgeBytesAre(above, row, below, firstByte, 0xFF))
                return true;
        }
        if (m_Flags & 0x2000)
        {
            if (c == 0 && above.padded()[k + 1] == 0 && below.padded()[k + 1] == 0 &&
                edgeBytesAre(above, row, below, firstByte, 0x00))
                return true;
        }
        return false;
    }

    /* The flips of word k with the skipped bytes removed. */
    std::uint64_t filter(std::uint64_t flips, const RowWords& above, const RowWords& row, const RowWords& below,
                         int k) const
    {
        for (int i = 0; i < 8; ++i)
        {
            const int shift = 56 - 8 * i;
            if (!((flips >> shift) & 0xFF))
                continue;
            const long j = 8L * k + i;
            if (skipsByte(above, row, below, j))
                flips &= ~(std::uint64_t{0xFF} << shift);
        }
        return flips;
    }

private:
    static bool edgeBytesAre(const RowWords& above, const RowWords& row, const RowWords& below, long firstByte,
                             std::uint8_t value)
    {
        for (const RowWords* r : {&above, &row, &below})
            if (r->byteAt(firstByte - 1) != value || r->byteAt(firstByte + 8) != value)
                return false;
        return true;
    }

    bool skipsByte(const RowWords& above, const RowWords& row, const RowWords& below, long j) const
    {
        const std::uint8_t byte = row.byteAt(j);
        if (byte == m_EqualByte)
            return true;
        if (m_Flags & 0x3000)
        {
            bool white = true, black = true;
            for (const RowWords* r : {&above, &row, &below})
                for (long n = j - 1; n <= j + 1; ++n)
                {
                    const std::uint8_t v = r->byteAt(n);
                    white = white && v == 0xFF;
                    black = black && v == 0x00;
                }
            if ((m_Flags & 0x1000) && white)
                return true;
            if ((m_Flags & 0x2000) && black)
                return true;
        }
        if (m_Flags & 0x600)
        {
            const int window = ((row.byteAt(j - 1) & 1) << 9) | (byte << 1) | (row.byteAt(j + 1) >> 7);
            if ((m_Flags & 0x200) && window == 0x3FF)
                return true;
            if ((m_Flags & 0x400) && window == 0)
                return true;
        }
        return false;
    }

    int m_Flags;
    int m_EqualByte;
};

/* XORs the flips of word k into a row of the image. */
void applyFlips(std::uint8_t* row, int rowBytes, int k, std::uint64_t flips)
{
    for (int i = 0; i < 8; ++i)
    {
        const int j = 8 * k + i;
        if (j >= rowBytes)
            break;
        row[j] ^= static_cast<std::uint8_t>(flips >> (56 - 8 * i));
    }
}

/* One matching sweep over rows [firstRow, lastRow] and words
 * [firstWord, lastWord]; `select` narrows each word's matches (byte range,
 * width) and `use` receives them. Decisions are made on copies of the rows
 * as they were before the sweep. Returns -42 when cancelled, else 0. */
template <typename Select, typename Use>
int sweep(tag__IMAGE* image, const CompiledTable& compiled, const SkipRules& skips, int firstRow, int lastRow,
          int firstWord, int lastWord, bool reportProgress, Select select, Use use)
{
    const int rowBytes = image->rowBytes;
    RowWords above(rowBytes), row(rowBytes), below(rowBytes);
    const int loadFirst = firstWord - 1, loadLast = lastWord + 1;
    above.load(firstRow > 0 ? KvrRow(image, firstRow - 1) : nullptr, loadFirst, loadLast);
    row.load(KvrRow(image, firstRow), loadFirst, loadLast);
    const int handle = IMGHND(image);
    for (int y = firstRow; y <= lastRow; ++y)
    {
        if (reportProgress && y > firstRow && (y - firstRow) % 512 == 0 &&
            !ServerDoCallBack(handle, kKvrProgress3x3, 3))
            return KVR_ERR_CANCELLED;
        below.load(y + 1 < image->height ? KvrRow(image, y + 1) : nullptr, loadFirst, loadLast);
        for (int k = firstWord; k <= lastWord; ++k)
        {
            if (skips.skipsWord(above, row, below, k))
                continue;
            std::uint64_t flips = select(k, compiled.matches(above.padded(), row.padded(), below.padded(), k + 1));
            if (!flips)
                continue;
            flips = skips.filter(flips, above, row, below, k);
            if (flips)
                use(y, k, flips);
        }
        std::swap(above, row);
        std::swap(row, below);
    }
    return 0;
}
} // namespace

int Kvr3x3Transform(int pattern, int transform)
{
    int out = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            int sr = 0, sc = 0;
            sourceCell(transform, r, c, sr, sc);
            if (pattern & (1 << bitOf(sr, sc)))
                out |= 1 << bitOf(r, c);
        }
    return out;
}

int Kvr3x3TransformsOf(int flags, int out[kKvr3x3Transforms])
{
    bool wanted[kKvr3x3Transforms] = {true};
    for (int rotation = 1; rotation <= 3; ++rotation)
        if (flags & (1 << rotation))
            wanted[rotation] = true;
    // Bit 4 starts the mirrors at F180, bit 5 at F0; each rotation bit adds
    // the next mirror of that start.
    for (int bit = 4; bit <= 5; ++bit)
    {
        if (!(flags & (1 << bit)))
            continue;
        const int start = bit == 4 ? 2 : 0;
        wanted[4 + start] = true;
        for (int rotation = 1; rotation <= 3; ++rotation)
            if (flags & (1 << rotation))
                wanted[4 + (start + rotation) % 4] = true;
    }
    int count = 0;
    for (int t = 0; t < kKvr3x3Transforms; ++t)
        if (wanted[t])
            out[count++] = t;
    return count;
}

int Kvr3x3Table::add(int value, int dontCare, int transforms)
{
    int list[kKvr3x3Transforms];
    const int count = Kvr3x3TransformsOf(transforms, list);
    std::vector<Kvr3x3Pattern> added;
    for (int i = 0; i < count; ++i)
    {
        const int dc = Kvr3x3Transform(dontCare & 0x1FF, list[i]);
        // Values are compared on the cared positions only.
        const int v = Kvr3x3Transform(value & 0x1FF, list[i]) & ~dc & 0x1FF;
        const Kvr3x3Pattern pattern{static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(dc)};
        auto same = [&](const Kvr3x3Pattern& p) { return p.value == pattern.value && p.dontCare == pattern.dontCare; };
        if (std::none_of(m_Patterns.begin(), m_Patterns.end(), same) && std::none_of(added.begin(), added.end(), same))
            added.push_back(pattern);
    }
    if (m_Patterns.size() + added.size() > static_cast<std::size_t>(kMaxPatterns))
        return KVR_ERR_PARAM;
    m_Patterns.insert(m_Patterns.end(), added.begin(), added.end());
    return 1;
}

int _Kvr3x3ProcessPtr(tag__IMAGE* image, const Kvr3x3Table& table, int flags)
{
    if (!image || !image->bits)
        return KVR_ERR_HANDLE;
    if (table.empty())
        return KVR_ERR_PARAM;
    if (image->height < 2)
        return 0;
    const CompiledTable compiled(table);
    const SkipRules skips(flags);
    const int words = (image->rowBytes + 7) / 8;
    const std::vector<std::uint64_t> inside = widthMasks(image->width, words);
    bool changed = false;
    const int swept = sweep(
        image, compiled, skips, 0, image->height - 2, 0, words - 1, true,
        [&](int k, std::uint64_t matches) { return matches & inside[k]; },
        [&](int y, int k, std::uint64_t flips) {
            applyFlips(KvrRow(image, y), image->rowBytes, k, flips);
            changed = true;
        });
    if (swept < 0)
        return swept;
    return changed ? 1 : 0;
}

std::int64_t _Kvr3x3CountModifPtr(tag__IMAGE* image, const Kvr3x3Table& table, int firstColumn, int lastColumn,
                                  int firstRow, int lastRow, int mask, int flags)
{
    if (!image || !image->bits)
        return KVR_ERR_HANDLE;
    if (table.empty())
        return KVR_ERR_PARAM;
    firstColumn = std::max(firstColumn, 0);
    lastColumn = std::min(lastColumn, image->rowBytes - 1);
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, image->height - 1);
    if (firstColumn > lastColumn || firstRow > lastRow)
        return 0;
    const CompiledTable compiled(table);
    const SkipRules skips(flags);
    const int words = (image->rowBytes + 7) / 8;
    const std::vector<std::uint64_t> inside = widthMasks(image->width, words);
    std::uint64_t flipMask = 0;
    for (int i = 0; i < 8; ++i)
        flipMask = (flipMask << 8) | static_cast<std::uint8_t>(mask);
    auto byteRange = [&](int k) {
        std::uint64_t range = 0;
        for (int i = 0; i < 8; ++i)
        {
            const int j = 8 * k + i;
            range = (range << 8) | ((j >= firstColumn && j <= lastColumn) ? 0xFFu : 0u);
        }
        return range;
    };
    std::int64_t count = 0;
    const int swept = sweep(
        image, compiled, skips, firstRow, lastRow, firstColumn / 8, lastColumn / 8, false,
        [&](int k, std::uint64_t matches) { return matches & inside[k] & byteRange(k); },
        [&](int y, int k, std::uint64_t matches) {
            count += __builtin_popcountll(matches);
            if (matches & flipMask)
                applyFlips(KvrRow(image, y), image->rowBytes, k, matches & flipMask);
        });
    if (swept < 0)
        return swept;
    return count;
}

/* ---- Slots, per thread ---- */

namespace
{
thread_local std::array<std::unique_ptr<Kvr3x3Table>, kKvr3x3Slots> t_Slots;

Kvr3x3Table* slotTable(int slot)
{
    if (slot < 1 || slot > kKvr3x3Slots)
        return nullptr;
    return t_Slots[slot - 1].get();
}
} // namespace

int G3X3Init()
{
    for (auto& slot : t_Slots)
        slot.reset();
    return 1;
}

int G3X3Close()
{
    return G3X3Init();
}

int _Kvr3x3AddTable(int slot, int value, int dontCare, int transforms)
{
    if (slot < 0 || slot > kKvr3x3Slots)
        return KVR_ERR_PARAM;
    if (slot == 0)
    {
        for (int s = 1; s <= kKvr3x3Slots && slot == 0; ++s)
            if (!t_Slots[s - 1])
                slot = s;
        if (slot == 0)
            return KVR_ERR_PARAM;
    }
    std::unique_ptr<Kvr3x3Table>& table = t_Slots[slot - 1];
    const bool fresh = !table;
    if (fresh)
        table = std::make_unique<Kvr3x3Table>();
    const int added = table->add(value, dontCare, transforms);
    if (added < 0)
    {
        if (fresh)
            table.reset();
        return added;
    }
    return slot;
}

int _Kvr3x3DelTable(int slot)
{
    if (!slotTable(slot))
        return KVR_ERR_PARAM;
    t_Slots[slot - 1].reset();
    return 0;
}

int _Kvr3x3Process(int handle, int slot, int flags)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    const Kvr3x3Table* table = slotTable(slot);
    if (!table)
        return KVR_ERR_PARAM;
    return _Kvr3x3ProcessPtr(IMGPTR(handle), *table, flags);
}

std::int64_t _Kvr3x3CountModif(int handle, int slot, int firstColumn, int lastColumn, int firstRow, int lastRow,
                               int mask, int flags)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    const Kvr3x3Table* table = slotTable(slot);
    if (!table)
        return KVR_ERR_PARAM;
    return _Kvr3x3CountModifPtr(IMGPTR(handle), *table, firstColumn, lastColumn, firstRow, lastRow, mask, flags);
}
