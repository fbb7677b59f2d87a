/*
 *  KvrMorphology.cpp
 *
 *  Morphology and character smoothing on the 3 x 3 machine (Kvr3x3.h):
 *
 *    Fatten      DoFatten: black grows by n pixels
 *    Trim        DoTrim: black shrinks by n pixels
 *    Outline     DoOutline: interior pixels turn white
 *    Skeleton    DoSkeleton: strokes thinned to one pixel
 *    Entry       _KvrImageMorphology
 *    Smoothing   _KvrSmoothCharLocal, _KvrSmoothChar
 *
 *  Flags of fatten and trim: 1 left and right, 2 up and down, 3 or 7 both
 *  (by whole runs, KvrRuns.h); 4 the eight neighbours (a 3 x 3 square);
 *  the bits 0x100 to 0x8000 one neighbour each: 0x100 above, 0x200 top
 *  right, 0x400 right, 0x800 bottom right, 0x1000 below, 0x2000 bottom
 *  left, 0x4000 left, 0x8000 top left (the direction from which black
 *  grows in, or white eats in).
 *
 *  Every table is a value of the call, so nothing here is shared between
 *  threads.
 */
#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <utility>

namespace
{
/* Direction bits with the don't-care word of "the centre and that one
 * neighbour" (the centre is bit 4). */
constexpr std::pair<int, int> kDirections[] = {
    {0x100, 0x1ED},  {0x1000, 0x16F}, {0x400, 0x1E7},  {0x4000, 0x1CF},
    {0x8000, 0x1EB}, {0x800, 0x1AF},  {0x2000, 0x0EF}, {0x200, 0x1EE},
};

constexpr int kCentre = 0x10;
constexpr int kAllTransforms = 0x3F;
constexpr int kSkeletonRounds = 1000;
/* The smoothing that opens a skeleton stops at this many repeats, so a
 * shape that flips back and forth cannot hold the call for ever. */
constexpr int kSkeletonSmoothings = 1000;

/* n passes of one table; stops early once a pass changes nothing.
 * 1 changed, 0 not, or the pass's error. */
int runPasses(int handle, const Kvr3x3Table& table, int n, int flags)
{
    bool changed = false;
    for (int i = 0; i < n; ++i)
    {
        const int pass = _Kvr3x3ProcessPtr(IMGPTR(handle), table, flags);
        if (pass < 0)
            return pass;
        if (pass == 0)
            break;
        changed = true;
    }
    return changed ? 1 : 0;
}

/* The directional table of fatten (white centre, black neighbour) or trim
 * (black centre, white neighbour); empty when no direction bit is set. */
Kvr3x3Table directionTable(int flags, bool trim)
{
    Kvr3x3Table table;
    for (const auto& [bit, dontCare] : kDirections)
        if (flags & bit)
        {
            const int neighbour = ~dontCare & 0x1FF & ~kCentre;
            table.add(trim ? neighbour : kCentre, dontCare, 0);
        }
    return table;
}

bool isRunKind(int flags)
{
    const int kind = flags & 7;
    return kind == 1 || kind == 2 || kind == 3 || kind == 7;
}

int runKindArgs(int kind, int n, int& left, int& right, int& up, int& down)
{
    left = right = (kind == 2) ? 0 : n;
    up = down = (kind == 1) ? 0 : n;
    return kind == 3 ? 1 : 0; // 3: the vertical growth keeps the run's own span
}
} // namespace

int DoFatten(int handle, int n, int flags)
{
    if (n <= 0)
        return 0;
    if (isRunKind(flags))
        return FattenFast(handle, n, flags & 7);
    Kvr3x3Table table;
    if (flags & 4)
    {
        // A white pixel with any black 8-neighbour turns black: a corner
        // and an edge neighbour, each under all eight transforms, so that a
        // single pixel grows into the full 3 x 3 square.
        table.add(kCentre, 0x1EB, kAllTransforms);
        table.add(kCentre, 0x1ED, kAllTransforms);
    }
    else
        table = directionTable(flags, false);
    if (table.empty())
        return 0;
    return runPasses(handle, table, n, 0x1000);
}

int DoTrim(int handle, int n, int flags)
{
    if (n <= 0)
        return 0;
    if (isRunKind(flags))
    {
        int left, right, up, down;
        const int cross = runKindArgs(flags & 7, n, left, right, up, down);
        return TrimDirect(handle, left, right, up, down, cross);
    }
    Kvr3x3Table table;
    if (flags & 4)
    {
        // A black pixel with any white 8-neighbour turns white.
        table.add(0x001, 0x1EE, kAllTransforms);
        table.add(0x002, 0x1ED, kAllTransforms);
    }
    else
        table = directionTable(flags, true);
    if (table.empty())
        return 0;
    return runPasses(handle, table, n, 0x20FF);
}

int DoOutline(int handle, int flags)
{
    Kvr3x3Table table;
    // All black: 4-connected interior, or with bit 0 the 8-connected one.
    table.add(0, (flags & 1) ? 0 : 0x145, kAllTransforms);
    return _Kvr3x3ProcessPtr(IMGPTR(handle), table, 0xFF);
}

int DoSkeleton(int handle)
{
    for (int i = 0; i < kSkeletonSmoothings; ++i)
    {
        const int smoothed = _KvrSmoothCharLocal(handle, 7);
        if (smoothed < 0)
            return smoothed;
        if (smoothed == 0)
            break;
    }
    Kvr3x3Table holes;
    holes.add(kCentre, 0x145, 0); // a white pixel whose four neighbours are black
    const int filled = _Kvr3x3ProcessPtr(IMGPTR(handle), holes, 0x4FF);
    if (filled < 0)
        return filled;

    static constexpr std::pair<int, int> kTableA[] = {
        {0x1C0, 0x140}, {0x1E0, 0x040}, {0x1C8, 0x100}, {0x049, 0x041}, {0x04B, 0x040},
        {0x0C9, 0x001}, {0x1E4, 0},     {0x040, 0},     {0x04F, 0},     {0x1C9, 0},
    };
    static constexpr std::pair<int, int> kTableB[] = {
        {0x007, 0x005}, {0x027, 0x001}, {0x00F, 0x004}, {0x124, 0x104}, {0x126, 0x100},
        {0x1A4, 0x004}, {0x1E4, 0},     {0x004, 0},     {0x04F, 0},     {0x127, 0},
    };
    Kvr3x3Table a, b;
    for (const auto& [value, dontCare] : kTableA)
        a.add(value, dontCare, 0);
    for (const auto& [value, dontCare] : kTableB)
        b.add(value, dontCare, 0);
    for (int round = 0; round < kSkeletonRounds; ++round)
    {
        if (!ServerDoCallBack(handle, kKvrProgress3x3, 1))
            return KVR_ERR_CANCELLED;
        const Kvr3x3Table& first = (round % 2) ? b : a;
        const Kvr3x3Table& second = (round % 2) ? a : b;
        const int one = _Kvr3x3ProcessPtr(IMGPTR(handle), first, 0xFF);
        if (one < 0)
            return one;
        const int two = _Kvr3x3ProcessPtr(IMGPTR(handle), second, 0xFF);
        if (two < 0)
            return two;
        if (one == 0 && two == 0)
            break;
    }
    return 1;
}

int _KvrImageMorphology(int handle, int operation, int n, int flags)
{
    if (!ServerDoCallBack(handle, kKvrProgress3x3, 2))
        return KVR_ERR_CANCELLED;
    return KvrWorkInPlace(
        handle,
        [&](int opened) {
            tag__IMAGE* image = IMGPTR(opened);
            WhittenRightMargin(image);
            WhittenBottomMargin(image);
            switch (operation)
            {
            case 1:
                return DoFatten(opened, n, flags);
            case 2:
                return DoTrim(opened, n, flags);
            case 3:
                return DoOutline(opened, flags);
            case 4:
                return DoSkeleton(opened);
            default:
                return 0;
            }
        },
        KvrKeptWhenDone);
}

int _KvrSmoothCharLocal(int handle, int flags)
{
    if (!_CheckImage(handle, 2))
        return KVR_ERR_HANDLE;
    // N fills one-pixel notches (white, white above, black beside and
    // below); B removes one-pixel bumps (black, white above and beside).
    Kvr3x3Table notches, bumps;
    notches.add(0x017, (flags & 4) ? 0x004 : 0, kAllTransforms);
    bumps.add(0x02F, (flags & 2) ? 0x100 : 0, kAllTransforms);
    const bool bumpsFirst = flags & 1;
    const Kvr3x3Table& first = bumpsFirst ? bumps : notches;
    const Kvr3x3Table& second = bumpsFirst ? notches : bumps;
    const int firstFlags = bumpsFirst ? 0x4FF : 0x200;
    const int secondFlags = bumpsFirst ? 0x200 : 0x4FF;
    if (!ServerDoCallBack(handle, kKvrProgressSmoothing, bumpsFirst ? 1 : 3))
        return KVR_ERR_CANCELLED;
    const int one = _Kvr3x3ProcessPtr(IMGPTR(handle), first, firstFlags);
    if (one < 0)
        return one;
    if (!ServerDoCallBack(handle, kKvrProgressSmoothing, bumpsFirst ? 2 : 4))
        return KVR_ERR_CANCELLED;
    const int two = _Kvr3x3ProcessPtr(IMGPTR(handle), second, secondFlags);
    if (two < 0)
        return two;
    return (one || two) ? 1 : 0;
}

int _KvrSmoothChar(int handle, int flags)
{
    return KvrWorkInPlace(
        handle,
        [flags](int opened) {
            WhittenRightMargin(IMGPTR(opened));
            WhittenBottomMargin(IMGPTR(opened));
            return _KvrSmoothCharLocal(opened, flags);
        },
        KvrKeptWhenDone);
}
