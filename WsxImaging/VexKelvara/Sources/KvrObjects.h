/*
 *  KvrObjects.h
 *
 *  Connected black shapes ("objects"), 8-connected: runs on consecutive rows
 *  belong together when they overlap or touch at a corner.
 *
 *    Iterator    ObjIter_Init, ObjIter_Close, _KvrNewObjectIterator,
 *                NewObjectIteratorLocal, _KvrNewObjectIteratorImage,
 *                _KvrNewObjectIteratorMaskedImage, _KvrGetNextObject,
 *                _KvrDestroyObjectIterator
 *    Transfer    _TransferObject (area type 2 of the area operations)
 *
 *  The iterator scans the rows once with the runs of the current and the
 *  previous row and hands out each object as soon as a row no longer extends
 *  it, so its memory stays proportional to the image width. Ten iterators
 *  may be open at once; each is used by one thread. An iterator keeps the
 *  image handle, not the record, and finds the record again on every call,
 *  so destroying the image ends it with -4.
 */
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrTypes.h"

constexpr int kKvrObjectIterators = 10;

void ObjIter_Init();
/* Frees every open iterator (engine close). */
void ObjIter_Close();

/* Iterator handle 1 to 10; 0 when all are busy; -4 bad handle; -1 no memory. */
int _KvrNewObjectIterator(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings);
int NewObjectIteratorLocal(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings);
/* The same on an image's record (which must be in the image table). The
 * masked form walks the image as seen through `mask` (see TagImageMask):
 * each row ORed with its mask row, a row without a mask row taken as white.
 * The mask and its rows stay the caller's and must outlive the iterator. */
int _KvrNewObjectIteratorImage(const tag__IMAGE* image, const tag_RECT* rect, const tag_OBJSETTINGS* settings);
int _KvrNewObjectIteratorMaskedImage(const tag__IMAGE* image, const tag_RECT* rect, const TagImageMask* mask,
                                     const tag_OBJSETTINGS* settings);
/* 1 with the next object; 0 no more, -42 cancelled, -4 image gone (each of
 * these frees the iterator); -3 bad iterator handle; -2 no output record. */
int _KvrGetNextObject(int iterator, tag_OBJECT* out);
/* 0; -3 for a handle outside 1 to 10. */
int _KvrDestroyObjectIterator(int iterator);

/* Finds the runs of `object` again by a search from its seed run inside its
 * box and applies the destination code to them in `dest` (shifted so that
 * the box's top left lands at x, y) and the source code in `source`. The
 * source is only read during the search. 0, or -1 without memory.
 *
 * With code bit 0x100 the gaps after the ends of thin strokes are bridged:
 * where a chain of three runs narrower than 5 pixels, one a row, ends the
 * object, the stroke is predicted on (the chain's mean width, its drift
 * per row) over up to 4 rows; the first black run of the source touching
 * the prediction, other than the object's own, closes the gap, and runs
 * interpolated between the stroke's end and that run fill the rows between
 * them, taking both codes like the object's runs. */
int _TransferObject(tag__IMAGE* dest, int x, int y, int destCode, tag__IMAGE* source, int sourceCode,
                    const tag_OBJECT* object);

/* Ends an object iterator on every path out of a walk that may stop early. */
class KvrIteratorGuard
{
public:
    explicit KvrIteratorGuard(int iterator) : m_Iterator(iterator) {}
    ~KvrIteratorGuard() { _KvrDestroyObjectIterator(m_Iterator); }
    KvrIteratorGuard(const KvrIteratorGuard&) = delete;
    KvrIteratorGuard& operator=(const KvrIteratorGuard&) = delete;

private:
    int m_Iterator;
};

/*!
 *  KvrWalkObjects()
 *
 *      Input:  handle, rect, settings (as for NewObjectIteratorLocal)
 *              visit (called with each object found; returns int)
 *      Return: 0 after the last object; the first non-zero result of
 *              visit, which ends the walk; the iterator's error, or
 *              KVR_ERR_MEMORY when every iterator slot is busy
 *
 *  Notes:
 *      (1) The iterator is ended on every path out.
 */
template <typename Visit>
int KvrWalkObjects(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings, Visit visit)
{
    const int iterator = NewObjectIteratorLocal(handle, rect, settings);
    if (iterator < 0)
        return iterator;
    if (iterator == 0)
        return KVR_ERR_MEMORY;
    KvrIteratorGuard guard(iterator);
    tag_OBJECT object{};
    for (;;)
    {
        const int next = _KvrGetNextObject(iterator, &object);
        if (next < 0)
            return next;
        if (next == 0)
            return 0;
        const int verdict = visit(static_cast<const tag_OBJECT&>(object));
        if (verdict != 0)
            return verdict;
    }
}
