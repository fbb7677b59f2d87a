/*
 *  KvrObjects.cpp
 *
 *  Object iterator and object transfer. See KvrObjects.h.
 */
#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrRuns.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace
{
constexpr int kFlagClosedEarly = 0x20;
constexpr int kMarkHigh = 0x01;
constexpr int kMarkWide = 0x02;

struct LObject
{
    int left, right, top, bottom;
    int seedFirst, seedLast, seedRow;
    std::int64_t pixels, runs;
    int flags;
    bool live;
};

struct ObjIterator
{
    int handle = 0;          // the image scanned (a region's temporary image included)
    int ownedTemp = 0;       // a region's temporary image, destroyed with the iterator
    int offsetX = 0, offsetY = 0;
    tag_OBJSETTINGS settings{};
    int left = 0, top = 0, right = -1, bottom = -1;
    int row = 0;             // last row processed
    bool ended = false;
    int looks = 0;
    std::vector<tagInterval> previous, current; // third field: object index or -1
    std::vector<LObject> objects;
    std::vector<int> freeStack;
    std::vector<int> ready;  // finished objects, handed out in order
    std::size_t readyNext = 0;
    tagScanline extracted;
};

std::unique_ptr<ObjIterator> h_ObjIters[kKvrObjectIterators];

int newObject(ObjIterator& it)
{
    if (it.freeStack.empty())
    {
        it.objects.push_back(LObject{});
        return static_cast<int>(it.objects.size()) - 1;
    }
    const int index = it.freeStack.back();
    it.freeStack.pop_back();
    return index;
}

void releaseObject(ObjIterator& it, int index)
{
    it.objects[index].live = false;
    it.freeStack.push_back(index);
}

void relabel(ObjIterator& it, int from, int to)
{
    for (auto* list : {&it.previous, &it.current})
        for (tagInterval& run : *list)
            if (run.row == from)
                run.row = to;
}

/* Closes an object that grew past the size limits: its runs are detached,
 * so the rest of the shape goes on as new objects. */
void checkSize(ObjIterator& it, int index)
{
    LObject& object = it.objects[index];
    int mark = 0;
    if (it.settings.maxWidth > 0 && object.right - object.left > it.settings.maxWidth)
        mark |= kMarkWide;
    if (it.settings.maxHeight > 0 && object.bottom - object.top > it.settings.maxHeight)
        mark |= kMarkHigh;
    if (!mark || (object.flags & kFlagClosedEarly))
        return;
    object.flags |= kFlagClosedEarly | mark;
    relabel(it, index, -1);
    it.ready.push_back(index);
}

void addRun(LObject& object, const tagInterval& run, int row)
{
    object.left = std::min(object.left, run.first);
    object.right = std::max(object.right, run.last);
    object.bottom = std::max(object.bottom, row);
    object.top = std::min(object.top, row);
    object.pixels += run.last - run.first + 1;
    object.runs += 1;
    if (run.last - run.first > object.seedLast - object.seedFirst)
    {
        object.seedFirst = run.first;
        object.seedLast = run.last;
        object.seedRow = row;
    }
}

void mergeInto(ObjIterator& it, int into, int from)
{
    LObject& a = it.objects[into];
    const LObject& b = it.objects[from];
    a.left = std::min(a.left, b.left);
    a.right = std::max(a.right, b.right);
    a.top = std::min(a.top, b.top);
    a.bottom = std::max(a.bottom, b.bottom);
    a.pixels += b.pixels;
    a.runs += b.runs;
    if (b.seedLast - b.seedFirst > a.seedLast - a.seedFirst)
    {
        a.seedFirst = b.seedFirst;
        a.seedLast = b.seedLast;
        a.seedRow = b.seedRow;
    }
    releaseObject(it, from);
    relabel(it, from, into);
}

/* Registers one run of the current row by the settings' run rules. */
void registerRun(ObjIterator& it, int first, int last, int row)
{
    const tag_OBJSETTINGS& s = it.settings;
    if (s.minRunLength > 0 && last - first + 1 < s.minRunLength)
        return;
    const int w = s.longRunWidth, e = s.endPieceLength;
    if (w > 0 && last - first >= 2 * w)
    {
        if (e > 0)
        {
            const int middle = first + (last - first) / 2;
            registerRun(it, first, middle, row);
            registerRun(it, middle + 1, last, row);
        }
        return;
    }
    if (w > 0 && last - first >= w)
    {
        if (e > 0)
        {
            it.current.push_back({first, std::min(first + e, last), -1});
            it.current.push_back({std::max(last - e, first), last, -1});
        }
        return;
    }
    it.current.push_back({first, last, -1});
}

void connectRow(ObjIterator& it, int row)
{
    std::size_t start = 0;
    for (tagInterval& run : it.current)
    {
        while (start < it.previous.size() && it.previous[start].last < run.first - 1)
            ++start;
        bool assigned = false;
        for (std::size_t k = start; k < it.previous.size() && it.previous[k].first <= run.last + 1; ++k)
        {
            const int other = it.previous[k].row;
            if (other < 0 || other == run.row)
                continue;
            if (!assigned)
            {
                assigned = true;
                run.row = other;
                addRun(it.objects[other], run, row);
            }
            else if (run.row >= 0)
                mergeInto(it, run.row, other);
            else
                continue; // this run's object was closed for its size
            checkSize(it, run.row);
        }
        if (!assigned)
        {
            const int index = newObject(it);
            it.objects[index] = LObject{run.first, run.last, row, row, run.first, run.last, row, 1, 1, 0, true};
            it.objects[index].pixels = run.last - run.first + 1;
            run.row = index;
            checkSize(it, index);
        }
    }
}

/* Objects of the previous row that the current row did not extend. */
void collectFinished(ObjIterator& it, int row)
{
    const std::size_t firstNew = it.ready.size();
    for (const tagInterval& run : it.previous)
        if (run.row >= 0)
        {
            LObject& object = it.objects[run.row];
            if (object.live && !(object.flags & kFlagClosedEarly) && object.bottom != row)
            {
                object.flags |= kFlagClosedEarly; // queued once
                it.ready.push_back(run.row);
            }
        }
    std::sort(it.ready.begin() + static_cast<long>(firstNew), it.ready.end());
}

bool processNextRow(ObjIterator& it, const tag__IMAGE* image)
{
    ++it.row;
    if (it.row > it.bottom)
    {
        it.ended = true;
        const std::size_t firstNew = it.ready.size();
        for (const tagInterval& run : it.current)
            if (run.row >= 0 && it.objects[run.row].live && !(it.objects[run.row].flags & kFlagClosedEarly))
            {
                it.objects[run.row].flags |= kFlagClosedEarly;
                it.ready.push_back(run.row);
            }
        std::sort(it.ready.begin() + static_cast<long>(firstNew), it.ready.end());
        return false;
    }
    std::swap(it.previous, it.current);
    it.current.clear();
    _ExtractIntervals(image, it.left, it.right + 1, it.row, &it.extracted);
    std::int64_t pixels = 0;
    for (const tagInterval& run : it.extracted.runs)
    {
        pixels += run.last - run.first + 1;
        registerRun(it, run.first, run.last, it.row);
    }
    if (tag__IMAGE* record = IMGPTR(it.handle))
        record->counter += pixels;
    connectRow(it, it.row);
    collectFinished(it, it.row);
    return true;
}

void freeIterator(int slot)
{
    std::unique_ptr<ObjIterator> it;
    {
        KELVARA_THREAD_LOCK();
        it = std::move(h_ObjIters[slot]);
    }
    if (it && it->ownedTemp)
    {
        KELVARA_THREAD_LOCK();
        if (tag__IMAGE* temp = IMGPTR(it->ownedTemp); temp && (temp->use & kKvrUseIteratorOwned))
        {
            temp->use = kKvrUseInUse;
            _DestroyImage(temp);
        }
    }
}

bool rejectedBySize(const tag_OBJSETTINGS& s, const LObject& object)
{
    const int width = object.right - object.left, height = object.bottom - object.top;
    return (s.minWidth > 0 && width < s.minWidth) || (s.minHeight > 0 && height < s.minHeight) ||
           (s.minWidthPlusHeight > 0 && width + height < s.minWidthPlusHeight);
}
} // namespace

void ObjIter_Init()
{
    ObjIter_Close();
}

void ObjIter_Close()
{
    for (int slot = 0; slot < kKvrObjectIterators; ++slot)
        freeIterator(slot);
}

int NewObjectIteratorLocal(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings)
{
    if (!_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    const tag__IMAGE* image = IMGPTR(handle);
    std::unique_ptr<ObjIterator> it(new (std::nothrow) ObjIterator);
    if (!it)
        return KVR_ERR_MEMORY;
    it->handle = handle;
    if (settings)
        it->settings = *settings;
    it->left = 0;
    it->top = 0;
    it->right = image->width - 1;
    it->bottom = image->height - 1;
    if (rect)
    {
        it->left = std::max<int>(rect->left, 0);
        it->top = std::max<int>(rect->top, 0);
        it->right = std::min<int>(rect->right, image->width - 1);
        it->bottom = std::min<int>(rect->bottom, image->height - 1);
    }
    it->row = it->top - 1;
    try
    {
        it->objects.reserve(static_cast<std::size_t>(std::max<int>(image->width, 2)));
        it->previous.reserve(static_cast<std::size_t>(image->width / 2 + 1));
        it->current.reserve(static_cast<std::size_t>(image->width / 2 + 1));
    }
    catch (...)
    {
        return KVR_ERR_MEMORY;
    }
    if (tag__IMAGE* record = IMGPTR(handle))
        record->counter = 0;
    KELVARA_THREAD_LOCK();
    for (int slot = 0; slot < kKvrObjectIterators; ++slot)
        if (!h_ObjIters[slot])
        {
            h_ObjIters[slot] = std::move(it);
            return slot + 1;
        }
    return 0;
}

int _KvrNewObjectIterator(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings)
{
    const int opened = KvrOpenForReading(handle);
    if (opened < 0)
        return opened;
    const bool temporary = opened != handle;
    const int iterator = NewObjectIteratorLocal(opened, rect, settings);
    if (iterator <= 0)
    {
        if (temporary)
            ServerImageClose(handle, opened, 1);
        return iterator;
    }
    ObjIterator& it = *h_ObjIters[iterator - 1];
    ServerGetRoiOffset(handle, &it.offsetX, &it.offsetY);
    if (temporary)
    {
        KELVARA_THREAD_LOCK();
        const tag_ROI* roi = ROIPTR(handle);
        if (roi && roi->image != opened) // a rectangle region's own copy
        {
            ServerImageMark(0, opened);
            it.ownedTemp = opened;
        }
    }
    return iterator;
}

int _KvrGetNextObject(int iterator, tag_OBJECT* out)
{
    if (iterator < 1 || iterator > kKvrObjectIterators)
        return KVR_ERR_PARAM;
    ObjIterator* it;
    {
        KELVARA_THREAD_LOCK();
        it = h_ObjIters[iterator - 1].get();
    }
    if (!it)
        return KVR_ERR_PARAM;
    if (!out)
        return KVR_ERR_MISSING;
    for (;;)
    {
        if (!_CheckImage(it->handle, 1))
        {
            freeIterator(iterator - 1);
            return KVR_ERR_HANDLE;
        }
        while (it->readyNext < it->ready.size())
        {
            const int index = it->ready[it->readyNext++];
            LObject& object = it->objects[index];
            releaseObject(*it, index);
            if (rejectedBySize(it->settings, object))
                continue;
            out->left = static_cast<std::int16_t>(object.left + it->offsetX);
            out->top = static_cast<std::int16_t>(object.top + it->offsetY);
            out->right = static_cast<std::int16_t>(object.right + it->offsetX);
            out->bottom = static_cast<std::int16_t>(object.bottom + it->offsetY);
            out->pixels = object.pixels;
            out->runs = object.runs;
            out->seedFirst = static_cast<std::int16_t>(object.seedFirst + it->offsetX);
            out->seedRow = static_cast<std::int16_t>(object.seedRow + it->offsetY);
            out->seedLength = static_cast<std::int16_t>(object.seedLast - object.seedFirst + 1);
            out->oversize = static_cast<std::int16_t>(object.flags & (kMarkHigh | kMarkWide));
            return 1;
        }
        it->ready.clear();
        it->readyNext = 0;
        if (it->ended)
        {
            freeIterator(iterator - 1);
            return 0;
        }
        if (++it->looks % 500 == 0 && !ServerDoCallBack(it->handle, kKvrProgressObjects, 1))
        {
            freeIterator(iterator - 1);
            return KVR_ERR_CANCELLED;
        }
        try
        {
            processNextRow(*it, IMGPTR(it->handle));
        }
        catch (const std::bad_alloc&)
        {
            freeIterator(iterator - 1);
            return KVR_ERR_MEMORY;
        }
    }
}

int _KvrDestroyObjectIterator(int iterator)
{
    if (iterator < 1 || iterator > kKvrObjectIterators)
        return KVR_ERR_PARAM;
    freeIterator(iterator - 1);
    return 0;
}

int _TransferObject(tag__IMAGE* dest, int x, int y, int destCode, tag__IMAGE* source, int sourceCode,
                    const tag_OBJECT* object)
{
    const int left = std::max<int>(object->left, 0), top = std::max<int>(object->top, 0);
    const int right = std::min<int>(object->right, source->width - 1);
    const int bottom = std::min<int>(object->bottom, source->height - 1);
    if (left > right || top > bottom || object->seedRow < top || object->seedRow > bottom)
        return 0;
    try
    {
        const int rows = bottom - top + 1;
        std::vector<tagScanline> lists(static_cast<std::size_t>(rows));
        std::vector<std::vector<char>> visited(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r)
        {
            _ExtractIntervals(source, left, right + 1, top + r, &lists[r]);
            visited[r].assign(lists[r].runs.size(), 0);
        }
        // The seed run: the run of the seed row that holds the seed's first pixel.
        const int seedRow = object->seedRow - top;
        int seed = -1;
        for (std::size_t i = 0; i < lists[seedRow].runs.size(); ++i)
        {
            const tagInterval& run = lists[seedRow].runs[i];
            if (run.first <= object->seedFirst + object->seedLength - 1 && run.last >= object->seedFirst)
            {
                seed = static_cast<int>(i);
                break;
            }
        }
        if (seed < 0)
            return 0;
        std::vector<std::pair<int, int>> stack{{seedRow, seed}}, found;
        visited[seedRow][seed] = 1;
        while (!stack.empty())
        {
            const auto [r, i] = stack.back();
            stack.pop_back();
            found.emplace_back(r, i);
            const tagInterval& run = lists[r].runs[i];
            for (const int nr : {r - 1, r + 1})
            {
                if (nr < 0 || nr >= rows)
                    continue;
                const auto& neighbours = lists[nr].runs;
                for (std::size_t k = 0; k < neighbours.size(); ++k)
                    if (!visited[nr][k] && neighbours[k].last >= run.first - 1 && neighbours[k].first <= run.last + 1)
                    {
                        visited[nr][k] = 1;
                        stack.emplace_back(nr, static_cast<int>(k));
                    }
            }
        }
        const int shiftX = x - object->left, shiftY = y - object->top;
        for (const auto& [r, i] : found)
        {
            const tagInterval& run = lists[r].runs[i];
            if (dest && destCode)
            {
                const int destRow = run.row + shiftY;
                const int first = std::max(run.first + shiftX, 0);
                const int last = std::min<int>(run.last + shiftX, dest->width - 1);
                if (destRow >= 0 && destRow < dest->height && first <= last)
                {
                    std::uint8_t* row = KvrRow(dest, destRow);
                    for (long b = first >> 3; b <= last >> 3; ++b)
                    {
                        const std::uint8_t mask = KvrSpanMask(b, first, last + 1);
                        const std::uint8_t result = KvrApplyDestCode(row[b], 0x00, destCode);
                        row[b] = static_cast<std::uint8_t>((row[b] & ~mask) | (result & mask));
                    }
                }
            }
            KvrRowSourceOp(KvrRow(source, run.row), run.first, run.last - run.first + 1, sourceCode);
        }
    }
    catch (const std::bad_alloc&)
    {
        return KVR_ERR_MEMORY;
    }
    return 0;
}
