/*
 *  KvrDeskew.cpp
 *
 *  The deskew transform (see KvrSkew.h): sizing into a plan of one rotation
 *  and up to two shears, the transform itself, the deskew sequences and the
 *  coordinate helpers. Progress code 22: 1 before the rotation, 2 before the
 *  horizontal shear, 3 before the vertical shear, 4 at the end (only for
 *  sources wider and taller than 512 pixels), 5 after _KvrDeskewImage's
 *  transform; the rotation reports code 21 step 11 every 256 rows.
 *
 *  Plan slots of the destination record: 0 rotation angle, 1 vertical-shear
 *  angle, 2 horizontal-shear angle, 3 height before the vertical shear,
 *  4 width before the horizontal shear.
 */
#include "WsxImaging/VexKelvara/Sources/KvrSkew.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrPageMemory.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
constexpr int kDefaultFastAngle = 51;
constexpr int kMaxAngle = 450; // a quarter of a right angle and more is refused
constexpr int kPlanRotation = 0, kPlanVertical = 1, kPlanHorizontal = 2, kPlanHeightBefore = 3, kPlanWidthBefore = 4;

std::atomic<int> fastAngle{0};

double radians(int tenths)
{
    return tenths / 10.0 * 3.142 / 180.0;
}

bool fitsSide(double value)
{
    return value >= 1 && value <= kKvrMaxSide;
}

/* Every bit of the buffer flipped, many bytes a step; flipping twice gives
 * back the very bytes, padding included. */
void flipBits(tag__IMAGE* image)
{
    KvrComplementBytes(image->bits, static_cast<std::size_t>(image->rowBytes) * image->height);
}

/* Eight bytes as a word, the first byte's leftmost pixel in bit 63; only
 * `count` (1 to 8) bytes are read, the rest read as `fill`. */
inline std::uint64_t loadWord(const std::uint8_t* bytes, int count, std::uint8_t fill)
{
    if (count >= 8)
        return KvrBigEndianWord(bytes);
    std::uint8_t padded[8];
    std::memset(padded, fill, 8);
    std::memcpy(padded, bytes, static_cast<std::size_t>(count));
    return KvrBigEndianWord(padded);
}

/* Clears in `count` (1 to 8) bytes at `bytes` the bits set in `black`
 * (leftmost pixel in bit 63). */
inline void clearBits(std::uint8_t* bytes, int count, std::uint64_t black)
{
    if (count >= 8)
    {
        const std::uint64_t word = KvrBigEndianWord(bytes) & ~black;
        const std::uint64_t stored =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            __builtin_bswap64(word);
#else
            word;
#endif
        std::memcpy(bytes, &stored, 8);
        return;
    }
    for (int j = 0; j < count; ++j)
        bytes[j] = static_cast<std::uint8_t>(bytes[j] & ~(black >> (56 - 8 * j)));
}

/* Black pixels of a row of `width` pixels added to a destination row at
 * pixel `shift`, clipped to the destination's row bytes (its padding is
 * whitened afterwards); 64 pixels a step, white words skipped. */
void addRowShifted(std::uint8_t* dest, int destRowBytes, const std::uint8_t* source, int width, int shift)
{
    const int sourceBytes = (width + 7) / 8;
    const int byteShift = shift / 8, bitShift = shift % 8;
    for (int i = 0; i < sourceBytes; i += 8)
    {
        std::uint64_t ink = ~loadWord(source + i, sourceBytes - i, 0xFF);
        if (8 * i + 64 > width) // only the row's own pixels
            ink &= ~std::uint64_t(0) << (8 * i + 64 - width);
        if (!ink)
            continue;
        const int at = i + byteShift;
        if (at >= destRowBytes)
            break;
        clearBits(dest + at, std::min(8, destRowBytes - at), ink >> bitShift);
        if (bitShift && at + 8 < destRowBytes)
            dest[at + 8] = static_cast<std::uint8_t>(dest[at + 8] & ~(ink << (8 - bitShift) & 0xFF));
    }
}

/* Whole row strings of `rows` rows of `width` pixels from `source` moved
 * right by start + step x floor(y / period). */
void shearHorizontal(tag__IMAGE* dest, const std::uint8_t* source, int sourceRowBytes, int rows, int width, int angle)
{
    const double t = std::tan(-radians(angle));
    const int period = angle == 0 ? 32000 : static_cast<int>(1.0 / std::fabs(t)) + 1;
    const int start = angle > 0 ? 0 : static_cast<int>(std::fabs(t) * rows);
    const int step = angle > 0 ? 1 : -1;
    for (int y = 0; y < rows && y < dest->height; ++y)
    {
        const int shift = start + step * (y / period);
        if (shift < 0 || shift >= dest->width)
            continue;
        addRowShifted(dest->bits + static_cast<std::size_t>(y) * dest->rowBytes, dest->rowBytes,
                      source + static_cast<std::size_t>(y) * sourceRowBytes, width, shift);
    }
}

/* Black pixels [first, end) of a source row added to the same pixels of a
 * destination row: the edge bytes masked, whole words between. */
void addSpan(std::uint8_t* dest, const std::uint8_t* source, int first, int end)
{
    const int b0 = first >> 3, b1 = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (first & 7));
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (b0 == b1)
    {
        dest[b0] = static_cast<std::uint8_t>(dest[b0] & (source[b0] | ~(head & tail)));
        return;
    }
    dest[b0] = static_cast<std::uint8_t>(dest[b0] & (source[b0] | ~head));
    int b = b0 + 1;
    for (; b + 8 <= b1; b += 8)
    {
        std::uint64_t d, s;
        std::memcpy(&d, dest + b, 8);
        std::memcpy(&s, source + b, 8);
        d &= s;
        std::memcpy(dest + b, &d, 8);
    }
    for (; b < b1; ++b)
        dest[b] = static_cast<std::uint8_t>(dest[b] & source[b]);
    dest[b1] = static_cast<std::uint8_t>(dest[b1] & (source[b1] | ~tail));
}

/* Pixel columns of `source` moved down by start + step x floor((x + 1) /
 * period); rows beyond the destination are dropped. The destination starts
 * white and only black is added. Neighbouring columns that share an offset
 * form a band, moved as one span of each row (whole words inside it), row
 * by row, so that both images are read and written in order. */
void shearVertical(tag__IMAGE* dest, const std::uint8_t* source, int sourceRowBytes, int rows, int width, int angle)
{
    const double t = std::tan(-radians(angle));
    const int period = angle == 0 ? 32000 : static_cast<int>(1.0 / std::fabs(t)) + 1;
    const int start = angle > 0 ? static_cast<int>(std::fabs(t) * dest->width) : 0;
    const int step = angle > 0 ? -1 : 1;
    const int pixels = 8 * std::min<int>((width + 7) / 8, std::min<int>(sourceRowBytes, dest->rowBytes));
    struct Band
    {
        int first, end; // pixels [first, end)
        int offset;
    };
    std::vector<Band> bands;
    for (int x = 0; x < pixels;)
    {
        const int offset = start + step * ((x + 1) / period);
        int end = x + 1;
        while (end < pixels && start + step * ((end + 1) / period) == offset)
            ++end;
        bands.push_back(Band{x, end, offset});
        x = end;
    }
    for (int y = 0; y < rows; ++y)
    {
        const std::uint8_t* in = source + static_cast<std::size_t>(y) * sourceRowBytes;
        for (const Band& band : bands)
        {
            const int target = y + band.offset;
            if (target >= 0 && target < dest->height)
                addSpan(dest->bits + static_cast<std::size_t>(target) * dest->rowBytes, in, band.first, band.end);
        }
    }
}

/* Forward mapping of black pixels in 17-bit fixed point, done in 64 bits
 * and clipped to the destination; half-way points close diagonal gaps. */
int rotate(int handle, const tag__IMAGE* source, tag__IMAGE* dest, int angle)
{
    const double s = std::sin(-radians(angle)), c = std::cos(-radians(angle));
    const std::int64_t S = static_cast<std::int64_t>(s * 131072), C = static_cast<std::int64_t>(c * 131072);
    std::int64_t ox = static_cast<std::int64_t>(100 * s - 100 * c);
    std::int64_t oy = static_cast<std::int64_t>(-100 * s - 100 * c);
    if (angle < 0)
        ox += static_cast<std::int64_t>(std::fabs(s) * source->height);
    if (angle > 0)
        oy += static_cast<std::int64_t>(std::fabs(s) * source->width);
    const int w = source->width, h = source->height;
    auto plot = [dest](std::int64_t X, std::int64_t Y) {
        X = std::max<std::int64_t>(X, 0);
        Y = std::max<std::int64_t>(Y, 0);
        if (X < dest->width && Y < dest->height)
            dest->bits[static_cast<std::size_t>(Y) * dest->rowBytes + static_cast<std::size_t>(X >> 3)] &=
                static_cast<std::uint8_t>(~(0x80 >> (X & 7)));
    };
    // Three unpacked rows (previous, current, next), one byte a pixel plus slack.
    std::vector<std::uint8_t> lines;
    try
    {
        lines.assign(static_cast<std::size_t>(3) * (w + 16), 0);
    }
    catch (const std::bad_alloc&)
    {
        return KVR_ERR_MEMORY;
    }
    auto unpack = [&](int y, std::uint8_t* line) {
        std::memset(line, 0, static_cast<std::size_t>(w) + 16);
        if (y < 0 || y >= h)
            return;
        const std::uint8_t* row = KvrRow(source, y);
        for (int bx = 0; bx * 8 < w; ++bx)
        {
            const std::uint8_t v = row[bx];
            if (v == 0xFF)
                continue;
            for (int b = 0; b < 8 && bx * 8 + b < w; ++b)
                line[bx * 8 + b] = ((v >> (7 - b)) & 1) == 0;
        }
    };
    std::uint8_t* previous = lines.data();
    std::uint8_t* current = previous + w + 16;
    std::uint8_t* next = current + w + 16;
    unpack(-1, previous);
    unpack(0, current);
    for (int y = 0; y < h; ++y)
    {
        unpack(y + 1, next);
        for (int x = 0; x < w; ++x)
        {
            if (!current[x])
                continue;
            plot(((x + 100) * C + ox * 131072 - (y + 100) * S) >> 17,
                 ((x + 100) * S + (y + 100) * C + oy * 131072) >> 17);
            if (previous[x + 1])
                plot(((2 * x + 201) * C + ox * 262144 - (2 * y + 199) * S) >> 18,
                     ((2 * x + 201) * S + (2 * y + 199) * C + oy * 262144) >> 18);
            if (next[x + 1])
                plot(((2 * x + 201) * C + ox * 262144 - (2 * y + 201) * S) >> 18,
                     ((2 * x + 201) * S + (2 * y + 201) * C + oy * 262144) >> 18);
        }
        std::uint8_t* spare = previous;
        previous = current;
        current = next;
        next = spare;
        if ((y + 1) % 256 == 0 && !ServerDoCallBack(handle, kKvrProgressSkew, 11))
            return KVR_ERR_CANCELLED;
    }
    return 0;
}

/* A white buffer of the destination's geometry, for the step before the
 * last: steps only add black. Page-sized, so it comes from the pixel memory
 * and is reused by the next deskew. */
class Intermediate
{
public:
    explicit Intermediate(const tag__IMAGE* dest) : m_Image(*dest)
    {
        const std::size_t size = static_cast<std::size_t>(dest->rowBytes) * dest->height;
        m_Image.bits = static_cast<std::uint8_t*>(KvrMallocForOverwrite(size));
        if (m_Image.bits)
            std::memset(m_Image.bits, 0xFF, size);
    }
    ~Intermediate() { KvrFree(m_Image.bits); }
    Intermediate(const Intermediate&) = delete;
    Intermediate& operator=(const Intermediate&) = delete;

    tag__IMAGE* image() { return m_Image.bits ? &m_Image : nullptr; }

private:
    tag__IMAGE m_Image;
};

/* The plan's steps, each from what the one before drew (the source for the
 * first) into a white image of the destination's geometry: the destination
 * for the last step, an intermediate one before it. Steps only add black,
 * so no step reads what it writes. */
int transformSteps(int handle, tag__IMAGE* source, tag__IMAGE* dest)
{
    const bool report = source->width > 512 && source->height > 512;
    auto progress = [&](int step) { return !report || ServerDoCallBack(handle, kKvrProgressDeskew, step); };
    std::int16_t* plan = dest->plan;
    if (plan[kPlanRotation] == 0 && plan[kPlanHorizontal] == 0 && plan[kPlanVertical] == 0)
    {
        ServerCopyRectangle(dest->bits, dest->rowBytes, 0, 0, source->bits, source->rowBytes, 0, 0,
                            std::min(source->width, dest->width), std::min(source->height, dest->height));
        return progress(4) ? 0 : KVR_ERR_CANCELLED;
    }
    const int steps = (plan[kPlanRotation] != 0) + (plan[kPlanHorizontal] != 0) + (plan[kPlanVertical] != 0);
    std::unique_ptr<Intermediate> intermediate;
    if (steps > 1)
    {
        intermediate = std::make_unique<Intermediate>(dest);
        if (!intermediate->image())
            return KVR_ERR_MEMORY;
    }
    // What the next step reads and where it draws.
    const tag__IMAGE* from = source;
    int done = 0;
    auto target = [&]() { return ++done == steps ? dest : intermediate->image(); };
    if (plan[kPlanRotation] != 0)
    {
        if (!progress(1))
            return KVR_ERR_CANCELLED;
        tag__IMAGE* into = target();
        const int r = rotate(handle, source, into, plan[kPlanRotation]);
        if (r < 0)
            return r;
        plan[kPlanRotation] = 0;
        from = into;
    }
    if (plan[kPlanHorizontal] != 0)
    {
        if (!progress(2))
            return KVR_ERR_CANCELLED;
        tag__IMAGE* into = target();
        const int width = std::min<int>(from->width, plan[kPlanWidthBefore] > 0 ? plan[kPlanWidthBefore] : from->width);
        shearHorizontal(into, from->bits, from->rowBytes, from->height, width, plan[kPlanHorizontal]);
        plan[kPlanHorizontal] = 0;
        from = into;
    }
    if (plan[kPlanVertical] != 0)
    {
        if (!progress(3))
            return KVR_ERR_CANCELLED;
        tag__IMAGE* into = target();
        const int rows =
            std::min<int>(from->height, plan[kPlanHeightBefore] > 0 ? plan[kPlanHeightBefore] : from->height);
        shearVertical(into, from->bits, from->rowBytes, rows, from->width, plan[kPlanVertical]);
        plan[kPlanVertical] = 0;
    }
    WhittenRightMargin(dest);
    return progress(4) ? 0 : KVR_ERR_CANCELLED;
}

} // namespace

int GetFastAngle()
{
    const int value = fastAngle.load();
    return value == 0 ? kDefaultFastAngle : value;
}

int SetFastAngle(int value)
{
    return fastAngle.exchange(value);
}

double IdegToRad(int tenths)
{
    return tenths * 3.14 / 1800.0;
}

int RadToDegree(double radiansValue)
{
    return static_cast<int>(radiansValue * 1800.0 / 3.14);
}

int CalcBmpSizeLocal(tag__IMAGE* record, const tag_SKEW* skew)
{
    const int a = skew->nSkew, b = skew->nSkew2;
    if (std::abs(a) >= kMaxAngle || std::abs(b) >= kMaxAngle)
        return KVR_ERR_PARAM;
    const double w = record->width, h = record->height;
    const int f = GetFastAngle();
    std::int16_t plan[5] = {0, 0, 0, 0, 0};
    double newWidth = w, newHeight = h;
    auto sinA = [](int t) { return std::fabs(std::sin(radians(t))); };
    auto cosA = [](int t) { return std::fabs(std::cos(radians(t))); };
    auto tanA = [](int t) { return std::fabs(std::tan(radians(t))); };
    if (a == 0 && b == 0)
    {
    }
    else if (a == 0)
    {
        plan[kPlanHorizontal] = static_cast<std::int16_t>(b);
        plan[kPlanWidthBefore] = record->width;
        newWidth = std::trunc(h * tanA(b) + w);
    }
    else if (b == 0)
    {
        plan[kPlanVertical] = static_cast<std::int16_t>(a);
        plan[kPlanHeightBefore] = record->height;
        newHeight = std::trunc(w * tanA(a) + h);
    }
    else if (std::abs(a) >= f)
    {
        plan[kPlanRotation] = static_cast<std::int16_t>(a);
        plan[kPlanHorizontal] = static_cast<std::int16_t>(b - a);
        newHeight = std::trunc(sinA(a) * w + cosA(a) * h) + 8;
        const double rotatedWidth = std::trunc(sinA(a) * h + cosA(a) * w) + 16;
        if (!fitsSide(rotatedWidth))
            return KVR_ERR_PARAM;
        plan[kPlanWidthBefore] = static_cast<std::int16_t>(rotatedWidth);
        newWidth = std::trunc(newHeight * tanA(b - a) + rotatedWidth);
    }
    else if (std::abs(b) < f)
    {
        plan[kPlanHorizontal] = static_cast<std::int16_t>(b);
        plan[kPlanVertical] = static_cast<std::int16_t>(a);
        plan[kPlanWidthBefore] = record->width;
        plan[kPlanHeightBefore] = record->height;
        newWidth = std::trunc(tanA(b) * h + w);
        newHeight = std::trunc(newWidth * tanA(a) + h);
    }
    else
    {
        plan[kPlanRotation] = static_cast<std::int16_t>(b);
        plan[kPlanVertical] = static_cast<std::int16_t>(a - b);
        newWidth = std::trunc(sinA(b) * h + cosA(b) * w) + 16;
        const double rotatedHeight = std::trunc(sinA(b) * w + cosA(b) * h) + 8;
        if (!fitsSide(rotatedHeight))
            return KVR_ERR_PARAM;
        plan[kPlanHeightBefore] = static_cast<std::int16_t>(rotatedHeight);
        newHeight = std::trunc(newWidth * tanA(a - b) + rotatedHeight);
    }
    if (!fitsSide(newWidth) || !fitsSide(newHeight))
        return KVR_ERR_PARAM;
    record->width = static_cast<std::int16_t>(newWidth);
    record->height = static_cast<std::int16_t>(newHeight);
    record->rowBytes = static_cast<std::uint16_t>(KvrDerivedBytes(record->width));
    record->columnBytes = static_cast<std::uint16_t>(KvrDerivedBytes(record->height));
    std::copy(plan, plan + 5, record->plan);
    record->planFill = skew->cFill;
    return 1;
}

int _KvrCalcBmpSize(tag__IMAGE* record, const tag_SKEW* skew)
{
    if (!record || !skew)
        return KVR_ERR_PARAM;
    return CalcBmpSizeLocal(record, skew);
}

int NewPlannedImageLocal(int source, const tag_SKEW* skew)
{
    tag__IMAGE record{};
    if (GetImageLocal(source, &record) < 0)
        return KVR_ERR_HANDLE;
    const int r = CalcBmpSizeLocal(&record, skew);
    if (r < 0)
        return r;
    record.use = 0;
    record.flags = static_cast<std::uint8_t>(record.flags & ~kKvrFlagProtected);
    record.compSlot = 0;
    record.counter = 0;
    // Every caller draws into the new image at once, and the transform
    // whitens the rows it draws into first: only the buffer's rows below
    // the height are whitened here.
    const std::size_t size = KvrBufferSize(&record);
    const std::size_t drawn = static_cast<std::size_t>(record.rowBytes) * record.height;
    record.bits = static_cast<std::uint8_t*>(KvrMallocForOverwrite(size));
    if (!record.bits)
        return KVR_ERR_MEMORY;
    std::memset(record.bits + drawn, 0xFF, size - drawn);
    std::uint8_t* bits = record.bits;
    const int handle = NewImageLocal(&record);
    if (handle < 0)
        KvrFree(bits);
    return handle;
}

int Deskew_ImageTransform(int sourceHandle, tag__IMAGE* source, tag__IMAGE* dest)
{
    // A mostly black source is drawn inverted, and so is any source whose
    // corners are to be black; inverting both images back at the end gives
    // the corners their colour and leaves the source as it came.
    const bool inverted = (QuickInvertNeeded(source) != 0) != (dest->planFill != 0xFF);
    if (inverted)
        flipBits(source);
    std::memset(dest->bits, 0xFF, static_cast<std::size_t>(dest->rowBytes) * dest->height);
    int outcome;
    try
    {
        outcome = transformSteps(sourceHandle, source, dest);
    }
    catch (const std::bad_alloc&)
    {
        outcome = KVR_ERR_MEMORY;
    }
    if (inverted)
    {
        flipBits(source);
        flipBits(dest);
        WhittenRightMargin(dest);
    }
    return outcome;
}

int TransformLocal(int source, int dest)
{
    if (!_CheckImage(source, 1) || !_CheckImage(dest, 2) || source == dest)
        return KVR_ERR_HANDLE;
    return Deskew_ImageTransform(source, IMGPTR(source), IMGPTR(dest));
}

int _KvrTransform(int source, int dest)
{
    const int openedSource = ServerImageOpen(source, 1);
    if (openedSource < 0)
        return KVR_ERR_HANDLE;
    const int openedDest = ServerImageOpen(dest, 2);
    if (openedDest < 0)
    {
        ServerImageClose(source, openedSource, 1);
        return KVR_ERR_HANDLE;
    }
    const int outcome = TransformLocal(openedSource, openedDest);
    ServerImageClose(dest, openedDest, 2);
    ServerImageClose(source, openedSource, 1);
    return outcome;
}

int OrientImageLoc(int handle, const tag_SKEW* skew)
{
    int value = (skew->nDominance >= 1 && skew->nDominance <= 99) ? 1 : 0;
    if (skew->nUpDown >= 1 && skew->nUpDown <= 99)
        value += 2;
    int r = 0;
    switch (value)
    {
    case 1:
        r = _KvrRotate270(handle);
        break;
    case 3:
        r = _KvrRotate90(handle);
        break;
    case 2:
        r = _KvrRotate180(handle);
        break;
    default:
        return 0;
    }
    return r < 0 ? r : 1;
}

int _KvrSetSkew(int handle, int angle, int fastAngleValue)
{
    tag_SKEW skew{};
    skew.nSkew = skew.nSkew2 = static_cast<std::int16_t>(std::clamp(angle, -32768, 32767));
    skew.cFill = 0xFF;
    SetFastAngle(fastAngleValue);
    int dest = NewPlannedImageLocal(handle, &skew);
    if (dest > 0)
    {
        const int r = _KvrTransform(handle, dest);
        if (r < 0)
        {
            DeleteImageLocal(dest);
            dest = r;
        }
    }
    SetFastAngle(0); // back to the default, whatever was set before
    return dest;
}

int _KvrDeskewImage(int handle, const tag_SKEWMEAS* settings, tag_SKEW* result)
{
    int r = GetGeometryLocal(handle, settings, result);
    if (r < 0)
        return r;
    tag_SKEW applied = *result;
    if (settings->nThreshold >= std::abs(applied.nSkew) && settings->nThreshold >= std::abs(applied.nSkew2))
        applied.nSkew = applied.nSkew2 = 0;
    applied.cFill = settings->cFill;
    const int dest = NewPlannedImageLocal(handle, &applied);
    if (dest < 0)
        return dest;
    r = TransformLocal(handle, dest);
    if (r >= 0 && !ServerDoCallBack(handle, kKvrProgressDeskew, 5))
        r = KVR_ERR_CANCELLED;
    if (r >= 0 && (settings->wFlags & 0x40))
        r = OrientImageLoc(dest, result);
    if (r < 0)
    {
        DeleteImageLocal(dest);
        return r;
    }
    return dest;
}

void PointSkewRecalc(int newWidth, int newHeight, int oldWidth, int oldHeight, const tag_SKEW* skew, const int* pointIn,
                     int* pointOut)
{
    const double s = std::sin(radians(skew->nSkew)), c = std::cos(radians(skew->nSkew));
    const double dx = pointIn[0] - oldWidth / 2, dy = pointIn[1] - oldHeight / 2;
    pointOut[0] = static_cast<int>(c * dx + newWidth / 2 - s * dy);
    pointOut[1] = static_cast<int>(s * dx + c * dy + newHeight / 2);
}

int RestoreOrient(int width, int height, const tag_SKEW* skew, tag_RECT* rect)
{
    int value = (skew->nDominance >= 1 && skew->nDominance <= 99) ? 1 : 0;
    if (skew->nUpDown >= 1 && skew->nUpDown <= 99)
        value += 2;
    const tag_RECT r = *rect;
    auto s16 = [](int v) { return static_cast<std::int16_t>(v); };
    switch (value)
    {
    case 1:
        *rect = {s16(height - r.bottom), r.left, s16(height - r.top), r.right};
        return 1;
    case 3:
        *rect = {r.top, s16(width - r.right), r.bottom, s16(width - r.left)};
        return 1;
    case 2:
        *rect = {s16(width - r.right), s16(height - r.bottom), s16(width - r.left), s16(height - r.top)};
        return 0;
    default:
        return 0;
    }
}

void RectSkewRecalc(int newWidth, int newHeight, int oldWidth, int oldHeight, const tag_SKEW* skew, tag_RECT* in,
                    tag_RECT* out)
{
    const bool swapped = RestoreOrient(oldWidth, oldHeight, skew, in) == 1;
    const int cx = swapped ? oldHeight / 2 : oldWidth / 2;
    const int cy = swapped ? oldWidth / 2 : oldHeight / 2;
    const double s = std::sin(radians(skew->nSkew)), c = std::cos(radians(skew->nSkew));
    const double dl = in->left - cx, dr = in->right - cx, dt = in->top - cy, db = in->bottom - cy;
    const int hw = newWidth / 2, hh = newHeight / 2;
    auto s16 = [](double v) { return static_cast<std::int16_t>(static_cast<int>(v)); };
    if (skew->nSkew <= 0)
        *out = {s16(c * dl - s * dt + hw), s16(c * dt + s * dr + hh), s16(c * dr - s * db + hw),
                s16(c * db + s * dl + hh)};
    else
        *out = {s16(c * dl - s * db + hw), s16(c * dt + s * dl + hh), s16(c * dr - s * dt + hw),
                s16(c * db + s * dr + hh)};
}
