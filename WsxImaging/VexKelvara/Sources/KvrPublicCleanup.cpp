/*
 *  KvrPublicCleanup.cpp
 *
 *  The KVR_ entries of the page cleanup operations: skew measurement and
 *  deskew (KvrSkew.h), margins and crop (KvrMargins.h). Like every entry,
 *  none lets an exception out.
 */
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include "WsxImaging/VexKelvara/Sources/KvrEntry.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrMargins.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"
#include "WsxImaging/VexKelvara/Sources/KvrSkew.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace
{
/* A new image of the image or region turned by the record's skew. */
int setImageSkew(int handle, const tag_SKEW* skew)
{
    if (!skew)
        return KVR_ERR_PARAM;
    const int opened = KvrOpenForReading(handle);
    if (opened < 0)
        return opened;
    int target = NewPlannedImageLocal(opened, skew);
    if (target >= 0)
    {
        const int drawn = _KvrTransform(opened, target);
        if (drawn < 0)
        {
            DeleteImageLocal(target);
            target = drawn;
        }
    }
    ServerImageClose(handle, opened, 1);
    return target;
}

int deskewImage(int handle, const tag_SKEWMEAS* settings, tag_SKEW* out)
{
    if (!out || !settings)
        return KVR_ERR_PARAM;
    *out = tag_SKEW{};
    tag_SKEW working{};
    const int measured = _KvrGetGeometry(handle, settings, &working);
    if (measured < 0)
        return measured;
    *out = working;
    if (settings->nThreshold >= std::abs(working.nSkew) && settings->nThreshold >= std::abs(working.nSkew2))
        working.nSkew = working.nSkew2 = 0;
    working.cFill = settings->cFill;
    const int target = setImageSkew(handle, &working);
    if (target < 0)
        return target;
    if ((settings->wFlags & 0x60) == 0x40)
    {
        const int turned = OrientImageLoc(target, &working);
        if (turned < 0)
        {
            DeleteImageLocal(target);
            return turned;
        }
    }
    return target;
}

std::int16_t marginValue(int value)
{
    // Outside 16 bits a margin can only be refused, never wrapped round.
    if (value < -32768 || value > 32767)
        throw std::invalid_argument("margin");
    return static_cast<std::int16_t>(value);
}

int cropImage(int handle, int left, int right, int top, int bottom, tag_MARGINS* out)
{
    if (!out)
        return KVR_ERR_PARAM;
    const int measured = _KvrGetMargins(handle, out, nullptr);
    if (measured < 0)
        return measured;
    if (measured == 0)
        return KVR_ERR_HANDLE; // a white page has no content to keep
    const tag_MARGINS wanted{marginValue(left), marginValue(top), marginValue(right), marginValue(bottom)};
    return _KvrSetMargins(handle, out, &wanted);
}

/* A white image of b's size holding a's content, placed so that it keeps
 * b's left and top margins as far as the room left beside the content
 * allows. 0 when a is white. */
int adjustImageSize(int a, int b)
{
    tag_MARGINS marginsA{}, marginsB{};
    const int measuredA = _KvrGetMargins(a, &marginsA, nullptr);
    if (measuredA <= 0)
        return measuredA;
    const int measuredB = _KvrGetMargins(b, &marginsB, nullptr);
    if (measuredB < 0)
        return measuredB;
    tag__IMAGE imageA{}, imageB{};
    if (_KvrGetImage(a, &imageA) < 0 || _KvrGetImage(b, &imageB) < 0)
        return KVR_ERR_HANDLE;
    const int copy = _KvrDuplicateImage(b);
    if (copy < 0)
        return copy;
    int result = _KvrSetArea(copy, kKvrAreaImage, nullptr, 2);
    if (result >= 0)
    {
        const int x = std::clamp(imageB.width + marginsA.left + marginsA.right - imageA.width, 0,
                                 static_cast<int>(marginsB.left));
        const int y = std::clamp(imageB.height + marginsA.top + marginsA.bottom - imageA.height, 0,
                                 static_cast<int>(marginsB.top));
        result = _KvrAreaOp(copy, x, y, kKvrOpCopy, a, marginsA.left, marginsA.top, imageB.width - x, imageB.height - y,
                            kKvrAreaImage, nullptr, 0);
    }
    if (result < 0)
    {
        _KvrDeleteImage(copy);
        return result;
    }
    return copy;
}
} // namespace

extern "C"
{
    int KVR_GetImageMargins(int handle, tag_MARGINS* out)
    {
        return KvrGuarded([&] { return _KvrGetMargins(handle, out, nullptr); });
    }

    int KVR_SetImageMargins(int handle, const tag_MARGINS* current, const tag_MARGINS* wanted)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return _KvrSetMargins(handle, current, wanted);
        });
    }

    int KVR_RegisterImage(int handle, int x, int y)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return _KvrRegisterImage(handle, x, y);
        });
    }

    int KVR_CropImageEx(int handle, int left, int right, int top, int bottom, tag_MARGINS* out)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return cropImage(handle, left, right, top, bottom, out);
        });
    }

    int KVR_CropImage(int handle, int left, int right, int top, int bottom)
    {
        tag_MARGINS scratch{};
        return KVR_CropImageEx(handle, left, right, top, bottom, &scratch);
    }

    int KVR_AdjustImageSize(int a, int b)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(a);
            return adjustImageSize(a, b);
        });
    }

    int KVR_GetImageSkew(int handle, tag_SKEW* out, const tag_SKEWMEAS* settings)
    {
        return KvrGuarded([&] {
            if (!out)
                return static_cast<int>(KVR_ERR_PARAM);
            *out = tag_SKEW{};
            KvrProgressScope progress(handle);
            return _KvrGetGeometry(handle, settings, out);
        });
    }

    int KVR_SetImageSkew(int handle, const tag_SKEW* skew)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return setImageSkew(handle, skew);
        });
    }

    int KVR_DeskewImageEx(int handle, const tag_SKEWMEAS* settings, tag_SKEW* out)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return deskewImage(handle, settings, out);
        });
    }
}
