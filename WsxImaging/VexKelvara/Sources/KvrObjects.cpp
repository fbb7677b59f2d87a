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
#include <cmath>
#include <memory>
#include <new>
#include <utility>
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
    int label = -1, labelRow = -1; // its label in the row being rebuilt
};

/* The runs of the two rows name their objects through labels: a merge
 * joins two labels (union-find), a closed object's label is cut loose, and
 * the labels are built afresh for every row. So a merge costs nearly
 * nothing, however many runs name the objects, and the objects keep the
 * indexes, and so the order, they would have if every run were renamed. */
struct Label
{
    int parent;
    int object; // at a root: the object, or -1 once it was closed early
};

struct ObjIterator
{
    int handle = 0;    // the image scanned (a region's temporary image included)
    int ownedTemp = 0; // a region's temporary image, destroyed with the iterator
    int offsetX = 0, offsetY = 0;
    tag_OBJSETTINGS settings{};
    const TagImageMask* mask = nullptr; // the caller's; rows it leaves out have no runs
    std::vector<std::uint8_t> maskedRow;
    int left = 0, top = 0, right = -1, bottom = -1;
    int row = 0; // last row processed
    bool ended = false;
    int looks = 0;
    std::vector<tagInterval> previous, current; // third field: label or -1
    std::vector<Label> labels;
    std::vector<LObject> objects;
    std::vector<int> freeStack;
    std::vector<int> ready; // finished objects, handed out in order
    std::size_t readyNext = 0;
    tagScanline extracted;
};

std::unique_ptr<ObjIterator> h_ObjIters[kKvrObjectIterators];

int rootOf(ObjIterator& it, int label)
{
    while (it.labels[label].parent != label)
    {
        it.labels[label].parent = it.labels[it.labels[label].parent].parent;
        label = it.labels[label].parent;
    }
    return label;
}

/* The object a run belongs to, -1 for none. */
int objectOf(ObjIterator& it, const tagInterval& run)
{
    return run.row < 0 ? -1 : it.labels[rootOf(it, run.row)].object;
}

int newLabel(ObjIterator& it, int object)
{
    const int label = static_cast<int>(it.labels.size());
    it.labels.push_back(Label{label, object});
    return label;
}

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

/* Closes an object that grew past the size limits: its runs are detached,
 * so the rest of the shape goes on as new objects. */
void checkSize(ObjIterator& it, const tagInterval& run)
{
    const int index = objectOf(it, run);
    LObject& object = it.objects[index];
    int mark = 0;
    if (it.settings.maxWidth > 0 && object.right - object.left > it.settings.maxWidth)
        mark |= kMarkWide;
    if (it.settings.maxHeight > 0 && object.bottom - object.top > it.settings.maxHeight)
        mark |= kMarkHigh;
    if (!mark || (object.flags & kFlagClosedEarly))
        return;
    object.flags |= kFlagClosedEarly | mark;
    it.labels[rootOf(it, run.row)].object = -1;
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

/* The run's object takes in the object of `other`, a run of the row above. */
void mergeInto(ObjIterator& it, const tagInterval& run, const tagInterval& other)
{
    const int intoLabel = rootOf(it, run.row), fromLabel = rootOf(it, other.row);
    const int into = it.labels[intoLabel].object, from = it.labels[fromLabel].object;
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
    it.labels[fromLabel].parent = intoLabel;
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
            const int other = objectOf(it, it.previous[k]);
            const int mine = objectOf(it, run);
            if (other < 0 || other == mine)
                continue;
            if (!assigned)
            {
                assigned = true;
                run.row = rootOf(it, it.previous[k].row);
                addRun(it.objects[other], run, row);
            }
            else if (mine >= 0)
                mergeInto(it, run, it.previous[k]);
            else
                continue; // this run's object was closed for its size
            checkSize(it, run);
        }
        if (!assigned)
        {
            const int index = newObject(it);
            it.objects[index] = LObject{run.first, run.last, row, row, run.first, run.last, row, 1, 1, 0, true};
            it.objects[index].pixels = run.last - run.first + 1;
            run.row = newLabel(it, index);
            checkSize(it, run);
        }
    }
}

/* Objects named by `runs` that row `row` did not extend (all of them at the
 * end), queued in the order of their indexes. */
void collectFinished(ObjIterator& it, const std::vector<tagInterval>& runs, int row)
{
    const std::size_t firstNew = it.ready.size();
    for (const tagInterval& run : runs)
    {
        const int index = objectOf(it, run);
        if (index < 0)
            continue;
        LObject& object = it.objects[index];
        if (object.live && !(object.flags & kFlagClosedEarly) && object.bottom != row)
        {
            object.flags |= kFlagClosedEarly; // queued once
            it.ready.push_back(index);
        }
    }
    std::sort(it.ready.begin() + static_cast<long>(firstNew), it.ready.end());
}

/* The row just done becomes the previous one, with labels of its own: one
 * per object it names. */
void startRow(ObjIterator& it, int row)
{
    std::swap(it.previous, it.current);
    it.current.clear();
    std::vector<Label> labels;
    labels.reserve(it.previous.size());
    for (tagInterval& run : it.previous)
    {
        const int index = objectOf(it, run);
        if (index < 0)
        {
            run.row = -1;
            continue;
        }
        LObject& object = it.objects[index];
        if (object.labelRow != row)
        {
            object.labelRow = row;
            object.label = static_cast<int>(labels.size());
            labels.push_back(Label{object.label, index});
        }
        run.row = object.label;
    }
    it.labels.swap(labels);
}

bool processNextRow(ObjIterator& it, const tag__IMAGE* image)
{
    ++it.row;
    if (it.row > it.bottom)
    {
        it.ended = true;
        collectFinished(it, it.current, it.row);
        return false;
    }
    startRow(it, it.row);
    if (it.mask)
        _ExtractIntervalsMasked(image, it.left, it.right + 1, it.row, &it.extracted, it.mask, it.maskedRow.data());
    else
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
    collectFinished(it, it.previous, it.row);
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

namespace
{
int newIterator(int handle, const tag_RECT* rect, const TagImageMask* mask, const tag_OBJSETTINGS* settings)
{
    if (handle <= 0 || !_CheckImage(handle, 1))
        return KVR_ERR_HANDLE;
    const tag__IMAGE* image = IMGPTR(handle);
    std::unique_ptr<ObjIterator> it(new (std::nothrow) ObjIterator);
    if (!it)
        return KVR_ERR_MEMORY;
    it->handle = handle;
    it->mask = mask;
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
        it->labels.reserve(static_cast<std::size_t>(image->width + 2));
        if (mask)
            it->maskedRow.resize(image->rowBytes);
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
} // namespace

int NewObjectIteratorLocal(int handle, const tag_RECT* rect, const tag_OBJSETTINGS* settings)
{
    return newIterator(handle, rect, nullptr, settings);
}

int _KvrNewObjectIteratorImage(const tag__IMAGE* image, const tag_RECT* rect, const tag_OBJSETTINGS* settings)
{
    return image ? newIterator(IMGHND(image), rect, nullptr, settings) : KVR_ERR_HANDLE;
}

int _KvrNewObjectIteratorMaskedImage(const tag__IMAGE* image, const tag_RECT* rect, const TagImageMask* mask,
                                     const tag_OBJSETTINGS* settings)
{
    return image ? newIterator(IMGHND(image), rect, mask, settings) : KVR_ERR_HANDLE;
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

namespace
{
/* Gap bridging: a chain of this many narrow runs, one a row, ending a
 * stroke is carried on across up to kMaxExtra rows to the next black run. */
constexpr int kMaxExt = 3;
constexpr int kMaxExtra = 4;
constexpr int kMaxExtWidth = 5; // a run with last - first below this is narrow

bool narrow(const tagInterval& run)
{
    return run.last - run.first < kMaxExtWidth;
}

/* The runs of a sorted run list that touch [first, last] (8-connected). */
std::pair<std::size_t, std::size_t> touching(const std::vector<tagInterval>& runs, int first, int last)
{
    const auto begin = std::lower_bound(runs.begin(), runs.end(), first - 1,
                                        [](const tagInterval& run, int value) { return run.last < value; });
    auto end = begin;
    while (end != runs.end() && end->first <= last + 1)
        ++end;
    return {static_cast<std::size_t>(begin - runs.begin()), static_cast<std::size_t>(end - runs.begin())};
}

/* One object's runs, found again from its seed inside its box. */
struct ObjectRuns
{
    int top = 0;
    std::vector<tagScanline> lists;         // the box's runs, one list per row
    std::vector<std::vector<char>> in;      // which of them belong to the object
    std::vector<std::pair<int, int>> order; // (row - top, index) as found

    bool contains(int row, const tagInterval& run) const
    {
        const int r = row - top;
        if (r < 0 || r >= static_cast<int>(lists.size()))
            return false;
        const auto& runs = lists[r].runs;
        const auto [begin, end] = touching(runs, run.first, run.last);
        for (std::size_t i = begin; i < end; ++i)
            if (in[r][i] && runs[i].first == run.first)
                return true;
        return false;
    }
    /* The object's only run touching `run` in row `row`, or none. */
    const tagInterval* onlyNeighbour(int row, const tagInterval& run, int& count) const
    {
        count = 0;
        const int r = row - top;
        if (r < 0 || r >= static_cast<int>(lists.size()))
            return nullptr;
        const auto& runs = lists[r].runs;
        const tagInterval* found = nullptr;
        const auto [begin, end] = touching(runs, run.first, run.last);
        for (std::size_t i = begin; i < end; ++i)
            if (in[r][i])
            {
                ++count;
                found = &runs[i];
            }
        return count == 1 ? found : nullptr;
    }
};

/* Depth-first search from the seed run over the runs that touch, row above
 * and row below. False when the seed is no black run. */
bool findObjectRuns(const tag__IMAGE* source, const tag_OBJECT& object, int left, int top, int right, int bottom,
                    ObjectRuns& found)
{
    const int rows = bottom - top + 1;
    found.top = top;
    found.lists.resize(static_cast<std::size_t>(rows));
    found.in.resize(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
    {
        _ExtractIntervals(source, left, right + 1, top + r, &found.lists[r]);
        found.in[r].assign(found.lists[r].runs.size(), 0);
    }
    // The seed run: the run of the seed row that holds the seed's pixels.
    const int seedRow = object.seedRow - top;
    const auto [first, last] =
        touching(found.lists[seedRow].runs, object.seedFirst + 1, object.seedFirst + object.seedLength - 2);
    if (first == last)
        return false;
    std::vector<std::pair<int, int>> stack{{seedRow, static_cast<int>(first)}};
    found.in[seedRow][first] = 1;
    while (!stack.empty())
    {
        const auto [r, i] = stack.back();
        stack.pop_back();
        found.order.emplace_back(r, i);
        const tagInterval run = found.lists[r].runs[i];
        for (const int nr : {r - 1, r + 1})
        {
            if (nr < 0 || nr >= rows)
                continue;
            const auto [begin, end] = touching(found.lists[nr].runs, run.first, run.last);
            for (std::size_t k = begin; k < end; ++k)
                if (!found.in[nr][k])
                {
                    found.in[nr][k] = 1;
                    stack.emplace_back(nr, static_cast<int>(k));
                }
        }
    }
    return true;
}

/* The runs that bridge the gaps after the object's thin stroke ends: from
 * each narrow run with no run of the object on one side and a chain of
 * narrow runs, one a row, on the other, the chain's width and drift
 * predict the stroke row by row; the first black run of the source that
 * touches the prediction (the one whose centre lies nearest it), other
 * than the object's own, ends the gap, which is filled with runs
 * interpolated between the stroke's end and that run. */
std::vector<tagInterval> gapBridges(const tag__IMAGE* source, const ObjectRuns& object)
{
    std::vector<tagInterval> bridges;
    tagScanline row;
    for (const auto& [r, i] : object.order)
    {
        const tagInterval end = object.lists[r].runs[i];
        if (!narrow(end))
            continue;
        const int y = object.top + r;
        for (const int side : {-1, 1})
        {
            int count = 0;
            object.onlyNeighbour(y + side, end, count);
            if (count != 0)
                continue; // not an end on this side
            tagInterval chain[kMaxExt] = {end};
            int length = 1;
            while (length < kMaxExt)
            {
                const tagInterval* next = object.onlyNeighbour(y - side * length, chain[length - 1], count);
                if (!next || !narrow(*next))
                    break;
                chain[length++] = *next;
            }
            if (length < kMaxExt)
                continue;
            int widths = 0;
            for (const tagInterval& run : chain)
                widths += run.last - run.first + 1;
            const int width = (widths + kMaxExt / 2) / kMaxExt;
            auto centre = [](const tagInterval& run) { return (run.first + run.last) / 2.0; };
            const double drift = (centre(chain[0]) - centre(chain[kMaxExt - 1])) / (kMaxExt - 1);
            for (int k = 1; k <= kMaxExtra; ++k)
            {
                const int at = y + side * k;
                if (at < 0 || at >= source->height)
                    break;
                const double predicted = centre(end) + drift * k;
                const int first = static_cast<int>(std::floor(predicted - (width - 1) / 2.0 + 0.5));
                const int last = first + width - 1;
                _ExtractIntervals(source, 0, source->width, at, &row);
                const auto [begin, stop] = touching(row.runs, first, last);
                const tagInterval* best = nullptr;
                for (std::size_t c = begin; c < stop; ++c)
                    if (!object.contains(at, row.runs[c]) &&
                        (!best || std::fabs(centre(row.runs[c]) - predicted) < std::fabs(centre(*best) - predicted)))
                        best = &row.runs[c];
                if (!best)
                    continue;
                for (int j = 1; j < k; ++j)
                    bridges.push_back(
                        {static_cast<int>(std::lround(end.first + double(best->first - end.first) * j / k)),
                         static_cast<int>(std::lround(end.last + double(best->last - end.last) * j / k)),
                         y + side * j});
                break;
            }
        }
    }
    return bridges;
}
} // namespace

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
        ObjectRuns found;
        if (!findObjectRuns(source, *object, left, top, right, bottom, found))
            return 0;
        std::vector<tagInterval> runs;
        runs.reserve(found.order.size());
        for (const auto& [r, i] : found.order)
            runs.push_back(found.lists[r].runs[i]); // third field: the row
        if (destCode & kKvrOpBridgeGaps)
        {
            const std::vector<tagInterval> bridges = gapBridges(source, found);
            runs.insert(runs.end(), bridges.begin(), bridges.end());
        }
        // Every run (a bridge stands for missing black) gets the destination
        // code, shifted so that the box's corner lands at (x, y), and then
        // the source code.
        const int shiftX = x - object->left, shiftY = y - object->top;
        for (const tagInterval& run : runs)
        {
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
            const int first = std::max(run.first, 0), last = std::min<int>(run.last, source->width - 1);
            if (sourceCode && run.row >= 0 && run.row < source->height && first <= last)
                KvrRowSourceOp(KvrRow(source, run.row), first, last - first + 1, sourceCode);
        }
    }
    catch (const std::bad_alloc&)
    {
        return KVR_ERR_MEMORY;
    }
    return 0;
}
