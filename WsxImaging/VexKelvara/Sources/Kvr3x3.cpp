/*
 *  Kvr3x3.cpp
 *
 *  The 3 x 3 machine: pattern transforms, tables, the pass and the counting
 *  pass (the slots are in Kvr3x3Slots.cpp). See Kvr3x3.h.
 *
 *  A pass works on 64 pixels at a time: for each of the nine positions of
 *  the neighbourhood it builds the word of neighbours (the row above, the
 *  row itself or the row below, shifted by one pixel left or right), and a
 *  pattern matches where every cared position has the pattern's colour.
 *  Terms that all patterns share are tested once; tables of one term per
 *  pattern run branch-free, and a centre with any of its eight neighbours
 *  (a 3 x 3 dilation or erosion) is one AND of eight words. The byte-wise
 *  skip rules are applied only to bytes where something would flip, and a
 *  rule under which no pattern could match is dropped.
 */
#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    case 0:
        sr = r;
        sc = c;
        break; // R0
    case 1:
        sr = 2 - c;
        sc = r;
        break; // R90
    case 2:
        sr = 2 - r;
        sc = 2 - c;
        break; // R180
    case 3:
        sr = c;
        sc = 2 - r;
        break; // R270
    case 4:
        sr = r;
        sc = 2 - c;
        break; // F0: left-right mirror
    case 5:
        sr = 2 - c;
        sc = 2 - r;
        break; // F90 = R90 of F0
    case 6:
        sr = 2 - r;
        sc = c;
        break; // F180
    default:
        sr = c;
        sc = r;
        break; // F270
    }
}

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

/* 0xFF in every byte of x that is zero, 0x00 elsewhere. */
inline std::uint64_t zeroBytes(std::uint64_t x)
{
    const std::uint64_t t = ((x & ~kHighBits) + ~kHighBits) | x;
    return ((~t & kHighBits) >> 7) * 0xFF;
}

/* One row as 64-pixel words (the most significant bit the leftmost pixel)
 * with a white word at each end: mid[k + 1] holds pixels 64k..64k+63,
 * left[k + 1] their left neighbours and right[k + 1] their right ones.
 * Bytes beyond the row's bytes read white. */
class RowWords
{
public:
    explicit RowWords(int rowBytes)
        : m_RowBytes(rowBytes), m_Count((rowBytes + 7) / 8), m_Mid(static_cast<std::size_t>(m_Count) + 2, kAllWhite),
          m_Left(m_Mid), m_Right(m_Mid)
    {
    }

    /* Loads words first..last (clipped) of a row, or white for null, and
     * their shifted neighbours (valid for first + 1..last - 1 and for the
     * row's ends). */
    void load(const std::uint8_t* row, int first, int last)
    {
        first = std::max(first, 0);
        last = std::min(last, m_Count - 1);
        std::uint64_t* mid = m_Mid.data() + 1;
        for (int k = first; k <= last; ++k)
        {
            const int start = 8 * k;
            if (!row)
                mid[k] = kAllWhite;
            else if (start + 8 <= m_RowBytes)
                mid[k] = KvrBigEndianWord(row + start);
            else
            {
                std::uint8_t tail[8];
                std::memset(tail, 0xFF, sizeof tail);
                std::memcpy(tail, row + start, static_cast<std::size_t>(m_RowBytes - start));
                mid[k] = KvrBigEndianWord(tail);
            }
        }
        std::uint64_t* left = m_Left.data() + 1;
        std::uint64_t* right = m_Right.data() + 1;
        for (int k = first; k <= last; ++k)
        {
            left[k] = (mid[k] >> 1) | (mid[k - 1] << 63);
            right[k] = (mid[k] << 1) | (mid[k + 1] >> 63);
        }
    }

    /* Arrays indexed by word + 1. */
    const std::uint64_t* mid() const { return m_Mid.data(); }
    const std::uint64_t* left() const { return m_Left.data(); }
    const std::uint64_t* right() const { return m_Right.data(); }

private:
    int m_RowBytes;
    int m_Count;
    std::vector<std::uint64_t> m_Mid, m_Left, m_Right;
};

/* A table made ready for word-wise matching. The terms that every pattern
 * shares (a fatten table's white centre) are tested once; each pattern
 * keeps its own terms. A term is a position and the word to XOR so that a
 * match is all ones. */
class CompiledTable
{
public:
    explicit CompiledTable(const Kvr3x3Table& table)
    {
        const std::vector<Kvr3x3Pattern>& patterns = table.patterns();
        int shared = 0x1FF;
        for (const Kvr3x3Pattern& pattern : patterns)
            shared &= ~pattern.dontCare & ~(pattern.value ^ patterns.front().value);
        for (int b = 0; b < 9; ++b)
            if (shared & (1 << b))
                m_Shared.push_back(termOf(b, patterns.front().value));
        for (const Kvr3x3Pattern& pattern : patterns)
        {
            const int own = ~pattern.dontCare & 0x1FF & ~shared;
            if (own == 0)
                m_SharedSuffices = true; // this pattern matches wherever the shared terms do
            m_Starts.push_back(static_cast<int>(m_Terms.size()));
            for (int b = 0; b < 9; ++b)
                if (own & (1 << b))
                    m_Terms.push_back(termOf(b, pattern.value));
        }
        m_Starts.push_back(static_cast<int>(m_Terms.size()));
        buildSingleTermMasks();
    }

    /* Pixels of word index i (1-based in the padded rows) whose
     * neighbourhood matches any pattern. */
    std::uint64_t matches(const RowWords& above, const RowWords& row, const RowWords& below, int i) const
    {
        // Positions by bit: 3 x row + (2 - column).
        const std::uint64_t neighbours[9] = {above.right()[i], above.mid()[i], above.left()[i],
                                             row.right()[i],   row.mid()[i],   row.left()[i],
                                             below.right()[i], below.mid()[i], below.left()[i]};
        std::uint64_t shared = kAllWhite;
        for (const Term& term : m_Shared)
            shared &= neighbours[term.position] ^ term.invert;
        if (shared == 0 || m_SharedSuffices)
            return shared;
        std::uint64_t any = 0;
        const Term* term = m_Terms.data();
        for (std::size_t p = 0; p + 1 < m_Starts.size(); ++p)
        {
            std::uint64_t match = kAllWhite;
            for (const Term* end = m_Terms.data() + m_Starts[p + 1]; term != end; ++term)
                match &= neighbours[term->position] ^ term->invert;
            any |= match;
        }
        return shared & any;
    }

    /* The matches of words first..last (0-based) of a row into out[k]. */
    void matchRow(const RowWords& above, const RowWords& row, const RowWords& below, int first, int last,
                  std::uint64_t* out) const
    {
        if (!m_SingleTerms)
        {
            for (int k = first; k <= last; ++k)
                out[k] = matches(above, row, below, k + 1);
            return;
        }
        if (m_CentreAndAnyNeighbour)
        {
            // A centre of one colour with any of its eight neighbours of a
            // colour (a 3 x 3 dilation or erosion): one AND of eight words.
            const std::uint64_t* a[8] = {above.left() + 1, above.mid() + 1,  above.right() + 1, row.left() + 1,
                                         row.right() + 1,  below.left() + 1, below.mid() + 1,   below.right() + 1};
            const std::uint64_t* centre = row.mid() + 1;
            const std::uint64_t centreInvert = m_Invert[4], neighbourInvert = m_NeighbourInvert;
            int k = first;
#if defined(__SSE2__)
            // Two words a step.
            auto load = [](const std::uint64_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            const __m128i centreFlip = _mm_set1_epi64x(static_cast<long long>(centreInvert));
            for (; k + 1 <= last; k += 2)
            {
                __m128i all;
                if (neighbourInvert)
                    all = _mm_and_si128(_mm_and_si128(_mm_and_si128(load(a[0] + k), load(a[1] + k)),
                                                      _mm_and_si128(load(a[2] + k), load(a[3] + k))),
                                        _mm_and_si128(_mm_and_si128(load(a[4] + k), load(a[5] + k)),
                                                      _mm_and_si128(load(a[6] + k), load(a[7] + k))));
                else
                    all = _mm_xor_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(load(a[0] + k), load(a[1] + k)),
                                                                  _mm_or_si128(load(a[2] + k), load(a[3] + k))),
                                                     _mm_or_si128(_mm_or_si128(load(a[4] + k), load(a[5] + k)),
                                                                  _mm_or_si128(load(a[6] + k), load(a[7] + k)))),
                                        _mm_set1_epi64x(-1));
                const __m128i found = _mm_andnot_si128(all, _mm_xor_si128(load(centre + k), centreFlip));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), found);
            }
#endif
            for (; k <= last; ++k)
            {
                // Any neighbour black is "not all white"; any white, "not all black".
                const std::uint64_t all =
                    neighbourInvert ? (a[0][k] & a[1][k] & a[2][k] & a[3][k] & a[4][k] & a[5][k] & a[6][k] & a[7][k])
                                    : ~(a[0][k] | a[1][k] | a[2][k] | a[3][k] | a[4][k] | a[5][k] | a[6][k] | a[7][k]);
                out[k] = (centre[k] ^ centreInvert) & ~all;
            }
            return;
        }
        // The tight form: local pointers and masks, so that nothing is
        // reloaded between words.
        const std::uint64_t* const sources[9] = {above.right() + 1, above.mid() + 1, above.left() + 1,
                                                 row.right() + 1,   row.mid() + 1,   row.left() + 1,
                                                 below.right() + 1, below.mid() + 1, below.left() + 1};
        std::uint64_t invert[9], notShared[9], own[9];
        for (int p = 0; p < 9; ++p)
        {
            invert[p] = m_Invert[p];
            notShared[p] = m_NotShared[p];
            own[p] = m_Own[p];
        }
        const std::uint64_t ownStart = m_SharedSuffices ? kAllWhite : 0;
        for (int k = first; k <= last; ++k)
        {
            std::uint64_t shared = kAllWhite, any = ownStart;
            for (int p = 0; p < 9; ++p)
            {
                const std::uint64_t v = sources[p][k] ^ invert[p];
                shared &= v | notShared[p];
                any |= v & own[p];
            }
            out[k] = shared & any;
        }
    }

private:
    struct Term
    {
        std::uint8_t position;
        std::uint64_t invert;
    };
    static Term termOf(int b, int value)
    {
        return {static_cast<std::uint8_t>(b), (value & (1 << b)) ? 0 : kAllWhite};
    }
    /* Tables whose patterns keep at most one own term each, with no two
     * own terms on one position in different colours, in mask form. */
    void buildSingleTermMasks()
    {
        m_Invert.fill(0);
        m_NotShared.fill(kAllWhite);
        m_Own.fill(0);
        bool set[9] = {};
        for (const Term& term : m_Shared)
        {
            m_Invert[term.position] = term.invert;
            m_NotShared[term.position] = 0;
            set[term.position] = true;
        }
        for (std::size_t p = 0; p + 1 < m_Starts.size(); ++p)
        {
            if (m_Starts[p + 1] - m_Starts[p] > 1)
                return;
            if (m_Starts[p + 1] == m_Starts[p])
                continue;
            const Term& term = m_Terms[m_Starts[p]];
            if (set[term.position] && m_Invert[term.position] != term.invert)
                return;
            set[term.position] = true;
            m_Invert[term.position] = term.invert;
            m_Own[term.position] = kAllWhite;
        }
        m_SingleTerms = true;
        const std::uint64_t firstInvert = m_Invert[0];
        m_CentreAndAnyNeighbour = !m_SharedSuffices && m_Shared.size() == 1 && m_Shared.front().position == 4;
        for (int p = 0; p < 9 && m_CentreAndAnyNeighbour; ++p)
            if (p != 4)
                m_CentreAndAnyNeighbour = m_Own[p] == kAllWhite && m_Invert[p] == firstInvert;
        m_NeighbourInvert = firstInvert;
    }

    std::vector<Term> m_Shared, m_Terms;
    std::vector<int> m_Starts;
    bool m_SharedSuffices = false;
    bool m_SingleTerms = false;
    bool m_CentreAndAnyNeighbour = false;
    std::uint64_t m_NeighbourInvert = 0;
    std::array<std::uint64_t, 9> m_Invert{}, m_NotShared{}, m_Own{};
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

/* The skip rules of a pass as byte masks of a word, built with word
 * operations (bytes outside the row read white, as the row copies hold). */
class SkipRules
{
public:
    /* Rules under which no pattern of the table could match anyway are
     * dropped: they would cost time and change nothing. */
    SkipRules(int flags, const Kvr3x3Table& table) : m_Flags(flags), m_EqualByte(flags & 0x1FF)
    {
        bool allNeedBlack = true, allNeedWhite = true, allNeedBlackBeside = true, allNeedWhiteBeside = true;
        for (const Kvr3x3Pattern& p : table.patterns())
        {
            const int cared = ~p.dontCare & 0x1FF;
            allNeedBlack = allNeedBlack && (cared & ~p.value) != 0;
            allNeedWhite = allNeedWhite && (cared & p.value) != 0;
            allNeedBlackBeside = allNeedBlackBeside && (cared & ~p.value & 0x038) != 0;
            allNeedWhiteBeside = allNeedWhiteBeside && (cared & p.value & 0x038) != 0;
        }
        if (allNeedBlack)
            m_Flags &= ~0x1000; // all-white neighbourhoods
        if (allNeedWhite)
            m_Flags &= ~0x2000;
        if (allNeedBlackBeside)
            m_Flags &= ~0x200;
        if (allNeedWhiteBeside)
            m_Flags &= ~0x400;
        if (m_EqualByte <= 0xFF && !anyMatchInByte(table, m_EqualByte))
            m_EqualByte = 0x100;
        m_Active = m_EqualByte <= 0xFF || (m_Flags & 0x3600);
    }

    bool active() const { return m_Active; }

    /* Bytes of word index i (1-based) that the rules leave alone. */
    std::uint64_t skipped(const RowWords& above, const RowWords& row, const RowWords& below, int i) const
    {
        std::uint64_t skip = 0;
        if (m_EqualByte <= 0xFF)
            skip |= zeroBytes(row.mid()[i] ^ (kLowBits * static_cast<std::uint64_t>(m_EqualByte)));
        if (m_Flags & 0x1000)
            skip |= withNeighbourBytes(zeroBytes(~(above.mid()[i - 1] & row.mid()[i - 1] & below.mid()[i - 1])),
                                       zeroBytes(~(above.mid()[i] & row.mid()[i] & below.mid()[i])),
                                       zeroBytes(~(above.mid()[i + 1] & row.mid()[i + 1] & below.mid()[i + 1])));
        if (m_Flags & 0x2000)
            skip |= withNeighbourBytes(zeroBytes(above.mid()[i - 1] | row.mid()[i - 1] | below.mid()[i - 1]),
                                       zeroBytes(above.mid()[i] | row.mid()[i] | below.mid()[i]),
                                       zeroBytes(above.mid()[i + 1] | row.mid()[i + 1] | below.mid()[i + 1]));
        // The 10-bit window of a byte: its pixels and one neighbour each side.
        if (m_Flags & 0x200)
            skip |= zeroBytes(~(row.left()[i] & row.mid()[i] & row.right()[i]));
        if (m_Flags & 0x400)
            skip |= zeroBytes(row.left()[i] | row.mid()[i] | row.right()[i]);
        return skip;
    }

private:
    /* Whether a pattern could match a pixel of a byte of value v, whatever
     * the bytes around it hold. */
    static bool anyMatchInByte(const Kvr3x3Table& table, int v)
    {
        for (const Kvr3x3Pattern& p : table.patterns())
        {
            const int cared = ~p.dontCare & 0x1FF;
            for (int q = 0; q < 8; ++q)
            {
                auto pixel = [&](int at) { return (v >> (7 - at)) & 1; };
                // Middle row: left (bit 5), centre (bit 4), right (bit 3).
                bool fits = !(cared & 0x10) || ((p.value >> 4) & 1) == pixel(q);
                if (q > 0 && (cared & 0x20))
                    fits = fits && ((p.value >> 5) & 1) == pixel(q - 1);
                if (q < 7 && (cared & 0x08))
                    fits = fits && ((p.value >> 3) & 1) == pixel(q + 1);
                if (fits)
                    return true;
            }
        }
        return false;
    }

    /* Bytes set in `mid` whose left and right neighbour bytes are set too. */
    static std::uint64_t withNeighbourBytes(std::uint64_t before, std::uint64_t mid, std::uint64_t after)
    {
        const std::uint64_t leftSet = (mid >> 8) | (before << 56);
        const std::uint64_t rightSet = (mid << 8) | (after >> 56);
        return mid & leftSet & rightSet;
    }

    int m_Flags;
    int m_EqualByte;
    bool m_Active = true;
};

/* XORs the flips of word k into a row of the image. */
inline __attribute__((always_inline)) void applyFlips(std::uint8_t* row, int rowBytes, int k, std::uint64_t flips)
{
    const int start = 8 * k;
    if (start + 8 <= rowBytes)
    {
        std::uint64_t word = KvrBigEndianWord(row + start) ^ flips;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        std::memcpy(row + start, &word, 8);
        return;
    }
    for (int i = 0; i < 8 && start + i < rowBytes; ++i)
        row[start + i] ^= static_cast<std::uint8_t>(flips >> (56 - 8 * i));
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
    RowWords rows[3] = {RowWords(rowBytes), RowWords(rowBytes), RowWords(rowBytes)};
    RowWords* above = &rows[0];
    RowWords* row = &rows[1];
    RowWords* below = &rows[2];
    const int loadFirst = firstWord - 1, loadLast = lastWord + 1;
    above->load(firstRow > 0 ? KvrRow(image, firstRow - 1) : nullptr, loadFirst, loadLast);
    row->load(KvrRow(image, firstRow), loadFirst, loadLast);
    const int handle = IMGHND(image);
    std::vector<std::uint64_t> found(static_cast<std::size_t>(lastWord) + 1);
    for (int y = firstRow; y <= lastRow; ++y)
    {
        if (reportProgress && y > firstRow && (y - firstRow) % 512 == 0 &&
            !ServerDoCallBack(handle, kKvrProgress3x3, 3))
            return KVR_ERR_CANCELLED;
        below->load(y + 1 < image->height ? KvrRow(image, y + 1) : nullptr, loadFirst, loadLast);
        compiled.matchRow(*above, *row, *below, firstWord, lastWord, found.data());
        for (int k = firstWord; k <= lastWord; ++k)
        {
            std::uint64_t flips = select(k, found[k]);
            if (!flips)
                continue;
            if (skips.active())
                flips &= ~skips.skipped(*above, *row, *below, k + 1);
            if (flips)
                use(y, k, flips);
        }
        RowWords* oldAbove = above; // the rows move up by one
        above = row;
        row = below;
        below = oldAbove;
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
    const SkipRules skips(flags, table);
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
    const SkipRules skips(flags, table);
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
