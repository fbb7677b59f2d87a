/*
 *  BlobSearch.cpp
 *
 *  Black blobs (8-connected) of a page, found in one pass over the 16-bit
 *  row run lists and handed one by one to a callback as soon as they are
 *  complete.
 *
 *      VexFindBlobs()      the search over row lists
 *      VexAQAFindBlobs()   the same over the row lists of an ImageRuns
 *
 *  Working state: one entry per pixel column (its links in the ring of
 *  columns that its blob owns, the last row in which it held black, its
 *  blob) and one record per open blob.  A column whose black lies more than
 *  a row back is stale: it is released from its blob when a run comes near
 *  it, and a blob whose last column goes is complete.  Memory is
 *  proportional to the page width plus the blobs open at a time.
 */
#include "WsxImaging/vexaqa/PageAccess.h"
#include "WsxImaging/vexaqa/VexAQA.h"

#include <algorithm>
#include <new>
#include <vector>

namespace
{
constexpr int32_t kDefaultBlobLimit = 250000;
constexpr int kNone = -1;

struct Column
{
    int previous = kNone; // ring of the columns one blob owns
    int next = kNone;
    int lastBlackRow = -2;
    int blob = kNone;
};

struct OpenBlob
{
    int ring = kNone; // any one of its columns
    int columns = 0;
    bool open = false;
    VexBlobStatStruct stat{};
};

class BlobSearch
{
public:
    BlobSearch(const VexPageParamsStruct& page, VexBlobsFindStruct& request)
        : m_Columns(static_cast<std::size_t>(page.width)), m_Width(page.width), m_Request(request),
          m_Limit(request.blobLimit == 0 ? kDefaultBlobLimit : request.blobLimit)
    {
    }

    int32_t run(uint16_t* const* rows, int height)
    {
        for (int y = 0; y < height && !stopped(); ++y)
        {
            const vexaqa::Positions16 p = vexaqa::positionsOf(rows[y]);
            for (int i = 0; i + 1 < p.count && !stopped(); i += 2)
            {
                const int begin = p.begin[i];
                const int end = p.begin[i + 1];
                if (begin >= m_Width)
                    break;
                // Runs touching the left or right edge are borders, not marks.
                if (begin == 0 || end >= m_Width || end <= begin)
                    continue;
                addRun(y, begin, end);
            }
        }
        for (std::size_t b = 0; b < m_Blobs.size(); ++b)
            if (m_Blobs[b].open)
                finish(static_cast<int>(b));
        return m_Result;
    }

private:
    bool stopped() const { return m_Stop || m_Request.blobsDelivered >= m_Limit; }

    void addRun(int y, int begin, int end)
    {
        m_Request.blackTotal += end - begin;
        const int low = std::max(begin - 1, 0);
        const int high = std::min(end, m_Width - 1);
        for (int c = low; c <= high; ++c)
            if (m_Columns[c].blob != kNone && m_Columns[c].lastBlackRow < y - 1)
                release(c);

        // The first pixel's own blob, else the left neighbour's, else any
        // touching further right; every other touching blob joins it.
        int blob = ownerAbove(begin, y);
        if (blob == kNone)
            blob = ownerAbove(low, y);
        for (int c = low; c <= high; ++c)
        {
            const int other = ownerAbove(c, y);
            if (other == kNone || other == blob)
                continue;
            blob = blob == kNone ? other : join(blob, other);
        }
        if (blob == kNone)
            blob = newBlob(y, begin);

        VexBlobStatStruct& stat = m_Blobs[blob].stat;
        stat.runs += 1;
        stat.pixels += end - begin;
        stat.left = std::min(stat.left, begin);
        stat.right = std::max(stat.right, end - 1);
        stat.bottom = y;
        for (int c = begin; c < end; ++c)
        {
            m_Columns[c].lastBlackRow = y;
            if (m_Columns[c].blob == kNone)
                attach(c, blob);
        }
    }

    int ownerAbove(int c, int y) const
    {
        const Column& column = m_Columns[c];
        return column.blob != kNone && column.lastBlackRow == y - 1 ? column.blob : kNone;
    }

    int newBlob(int y, int x)
    {
        int index;
        if (!m_Free.empty())
        {
            index = m_Free.back();
            m_Free.pop_back();
        }
        else
        {
            index = static_cast<int>(m_Blobs.size());
            m_Blobs.emplace_back();
        }
        OpenBlob& blob = m_Blobs[index];
        blob = OpenBlob{};
        blob.open = true;
        blob.stat.top = y;
        blob.stat.bottom = y;
        blob.stat.left = x;
        blob.stat.right = x;
        return index;
    }

    void attach(int c, int blob)
    {
        OpenBlob& owner = m_Blobs[blob];
        Column& column = m_Columns[c];
        column.blob = blob;
        if (owner.ring == kNone)
        {
            column.previous = column.next = c;
            owner.ring = c;
        }
        else
        {
            Column& head = m_Columns[owner.ring];
            column.previous = owner.ring;
            column.next = head.next;
            m_Columns[head.next].previous = c;
            head.next = c;
        }
        ++owner.columns;
    }

    void release(int c)
    {
        Column& column = m_Columns[c];
        const int blob = column.blob;
        OpenBlob& owner = m_Blobs[blob];
        if (--owner.columns == 0)
            owner.ring = kNone;
        else
        {
            m_Columns[column.previous].next = column.next;
            m_Columns[column.next].previous = column.previous;
            if (owner.ring == c)
                owner.ring = column.next;
        }
        column = Column{column.previous, column.next, column.lastBlackRow, kNone};
        if (owner.columns == 0)
            finish(blob);
    }

    // Joins two open blobs; the one with more columns stays (fewer columns
    // to move), and its index is returned.
    int join(int first, int second)
    {
        if (m_Blobs[first].columns < m_Blobs[second].columns)
            std::swap(first, second);
        OpenBlob& kept = m_Blobs[first];
        OpenBlob& gone = m_Blobs[second];
        VexBlobStatStruct& a = kept.stat;
        const VexBlobStatStruct& b = gone.stat;
        const bool tall = a.bottom - a.top + 1 >= 3 && b.bottom - b.top + 1 >= 3;
        a.tallJoins += b.tallJoins + (tall ? 1 : 0);
        a.pixels += b.pixels;
        a.runs += b.runs;
        if (tall)
            a.joinPixels = a.pixels;
        else
            a.joinPixels = std::max(a.joinPixels, b.joinPixels);
        a.top = std::min(a.top, b.top);
        a.left = std::min(a.left, b.left);
        a.right = std::max(a.right, b.right);
        a.bottom = std::max(a.bottom, b.bottom);

        if (gone.ring != kNone)
        {
            int c = gone.ring;
            do
            {
                m_Columns[c].blob = first;
                c = m_Columns[c].next;
            } while (c != gone.ring);
            if (kept.ring == kNone)
                kept.ring = gone.ring;
            else
            {
                // Splice the two rings.
                const int keptNext = m_Columns[kept.ring].next;
                const int goneLast = m_Columns[gone.ring].previous;
                m_Columns[kept.ring].next = gone.ring;
                m_Columns[gone.ring].previous = kept.ring;
                m_Columns[goneLast].next = keptNext;
                m_Columns[keptNext].previous = goneLast;
            }
        }
        kept.columns += gone.columns;
        gone = OpenBlob{};
        m_Free.push_back(second);
        return first;
    }

    void finish(int blob)
    {
        OpenBlob& done = m_Blobs[blob];
        if (!stopped())
        {
            VexBlobStatStruct stat = done.stat;
            ++m_Request.blobsDelivered;
            const int32_t answer = m_Request.callback(&stat, m_Request.userData);
            if (answer != 0)
            {
                m_Stop = true;
                m_Result = answer == 1 ? 0 : answer;
            }
        }
        // Columns still pointing at it (a blob finished at the end) let go.
        if (done.ring != kNone)
        {
            int c = done.ring;
            do
            {
                m_Columns[c].blob = kNone;
                c = m_Columns[c].next;
            } while (c != done.ring);
        }
        done = OpenBlob{};
        m_Free.push_back(blob);
    }

    std::vector<Column> m_Columns;
    std::vector<OpenBlob> m_Blobs;
    std::vector<int> m_Free;
    int m_Width;
    VexBlobsFindStruct& m_Request;
    int32_t m_Limit;
    bool m_Stop = false;
    int32_t m_Result = 0;
};
} // namespace

/*!
 *  VexFindBlobs()
 *
 *      rowRuns   16-bit run lists, one per row (black pixels are the runs)
 *      params    page width and height (the resolutions are not used)
 *      request   blob limit, callback and its user data; out: black total
 *                and blobs delivered
 *
 *  Return: 0; the callback's stop value; -2 for a missing argument or
 *          callback or a negative limit; -3 without memory or for a page
 *          side outside 0 to 32767 (the 16-bit lists cannot hold it).
 *
 *  Notes:
 *      (1) A run that starts at column 0 or ends at the row width touches
 *          the page edge and belongs to no blob; its pixels are not in the
 *          black total either.
 *      (2) Blobs join 8-connected; a join of two parts each at least three
 *          rows high counts as a tall join.
 *      (3) A callback answer of 0 goes on, 1 stops the search with result
 *          0, any other value stops it with that value.  No blob is handed
 *          on after a stop or once the limit (0 for 250000) is reached.
 */
int32_t VexFindBlobs(uint16_t** rowRuns, const VexPageParamsStruct* params, VexBlobsFindStruct* request)
{
    if (!rowRuns || !params || !request || !request->callback || request->blobLimit < 0)
        return VEX_AQA_MISSING;
    if (params->width < 0 || params->height < 0 || params->width > vexaqa::kMaxPageSide ||
        params->height > vexaqa::kMaxPageSide)
        return VEX_AQA_BAD_PAGE;
    request->blackTotal = 0;
    request->blobsDelivered = 0;
    if (params->width == 0 || params->height == 0)
        return VEX_AQA_OK;
    try
    {
        BlobSearch search(*params, *request);
        return search.run(rowRuns, params->height);
    }
    catch (const std::bad_alloc&)
    {
        return VEX_AQA_BAD_PAGE;
    }
}

/*!
 *  VexAQAFindBlobs()
 *
 *      runs      an ImageRuns
 *      request   as for VexFindBlobs()
 *
 *  Return: as VexFindBlobs(); -3 without row lists for every row.
 */
int32_t VexAQAFindBlobs(void* runs, VexBlobsFindStruct* request)
{
    wsximaging::ImageRuns* page = vexaqa::pageOf(runs);
    VexPageParamsStruct params{};
    if (VexAQAFillPageParams(runs, &params) != VEX_AQA_OK || params.height < 0 ||
        page->getRowCount() < static_cast<std::size_t>(params.height))
        return VEX_AQA_BAD_PAGE;
    try
    {
        uint16_t** rows = page->getRuns(wsximaging::VEX_RUNS_ROWS);
        return VexFindBlobs(rows, &params, request);
    }
    catch (const std::bad_alloc&)
    {
        return VEX_AQA_BAD_PAGE;
    }
}
