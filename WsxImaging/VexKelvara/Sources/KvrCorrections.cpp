/*
 *  KvrCorrections.cpp
 *
 *  The KVR_ entries of the cleanup operations: speck, border, punch-hole
 *  and line removal. Each checks its records and runs the worker in place;
 *  no exception leaves an entry. See KvrPublic.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"
#include "WsxImaging/VexKelvara/Sources/KvrEntry.h"
#include "WsxImaging/VexKelvara/Sources/KvrLines.h"
#include "WsxImaging/VexKelvara/Sources/KvrSpecks.h"

#include <new>

extern "C"
{
    int KVR_CleanNoise(int handle, const tag_NOISE* noise)
    {
        if (!noise)
            return KVR_ERR_PARAM;
        return KvrGuarded([&] { return _KvrNoiseRemoval(handle, noise); });
    }

    int KVR_CleanBordersExt(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode,
                            tag_IMGBORDERS** profiles)
    {
        return KvrGuarded([&] { return _KvrBorderRemovalExt(handle, maxWidths, content, mode, profiles); });
    }

    int KVR_CleanBordersEx(int handle, const tag_RECT* maxWidths, tagRECT* content, int mode)
    {
        return KvrGuarded([&] { return _KvrBorderRemovalEx(handle, maxWidths, content, mode); });
    }

    int KVR_AllocImgBorders(tag_IMGBORDERS** out)
    {
        return KvrAllocImgBorders(out);
    }
    int KVR_FreeImgBorders(tag_IMGBORDERS* borders)
    {
        return KvrFreeImgBorders(borders);
    }
    int KVR_AllocRectSet(tag_RECTSET** out)
    {
        return KvrAllocRectSet(out);
    }
    int KVR_FreeRectSet(tag_RECTSET* set)
    {
        return KvrFreeRectSet(set);
    }

    int KVR_RemovePunchHoles(int handle, const tag_EDGES* edges)
    {
        return KvrGuarded([&] { return _KvrPunchHolesRemoval(handle, edges); });
    }

    int KVR_RemovePunchHolesEx(int handle, const tag_EDGES* edges, const tag_HOLES* holes, tag_RECTSET** removed)
    {
        return KvrGuarded([&] { return _KvrPunchHolesRemovalEx(handle, edges, holes, removed); });
    }

    int KVR_CorrectLines(int handle, int mode, const tag_LINES* horizontal, const tag_LINES* vertical)
    {
        return KvrGuarded([&] { return _KvrLinesProcess(handle, mode, horizontal, vertical); });
    }
}
