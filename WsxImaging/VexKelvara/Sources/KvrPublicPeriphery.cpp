/*
 *  KvrPublicPeriphery.cpp
 *
 *  The KVR_ entries of the further page operations: scaling (KvrScaling.h),
 *  the 3 x 3 morphology and smoothing (Kvr3x3.h), the fax and scan page
 *  repairs (KvrPageRepairs.h), halftone removal (KvrHalftone.h) and the
 *  inversion of white text on black (KvrWhiteOnBlack.h). Like every entry, none lets an
 *  exception out.
 */
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"
#include "WsxImaging/VexKelvara/Sources/KvrEntry.h"
#include "WsxImaging/VexKelvara/Sources/KvrHalftone.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPageRepairs.h"
#include "WsxImaging/VexKelvara/Sources/KvrScaling.h"
#include "WsxImaging/VexKelvara/Sources/KvrWhiteOnBlack.h"

extern "C"
{
    int KVR_ScaleImageToImage(int handle, int px, int py, const tag_SCALE* settings)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return _KvrScaleToImage(handle, px, py, settings);
        });
    }

    int KVR_ImageMorphology(int handle, int operation, int count, int flags)
    {
        return KvrGuarded([&] { return _KvrImageMorphology(handle, operation, count, flags); });
    }

    int KVR_SmoothChar(int handle, int mode)
    {
        return KvrGuarded([&] { return _KvrSmoothChar(handle, mode); });
    }

    int KVR_FaxStretch(int handle, int flags)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return _KvrFaxStretch(handle, flags);
        });
    }

    int KVR_RemoveBlankLines(int handle)
    {
        return KvrGuarded([&] {
            KvrProgressScope progress(handle);
            return _KvrRemoveBlankLines(handle);
        });
    }

    int KVR_RemoveHeader(int handle, int mode, tag_HEADER* header)
    {
        return KvrGuarded([&] { return _KvrRemoveHeader(handle, mode, header); });
    }

    int KVR_RemoveHalftone(int handle)
    {
        return KvrGuarded([&] { return _KvrHlftRemoval(handle, 0); });
    }

    int KVR_InvertWhiteOnBlack(int handle, const tag_WHTonBLK* settings, int reserved)
    {
        return KvrGuarded([&] { return _KvrInvertText(handle, settings, reserved); });
    }
}
