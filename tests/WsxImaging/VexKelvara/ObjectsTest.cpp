// The object iterator and the object transfer against a naive 8-connected
// labelling, with the settings and region cases.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"

#include <algorithm>
#include <map>
#include <queue>
#include <random>
#include <tuple>

using namespace enginetest;

namespace
{
class ObjectsTest : public EngineTest
{
};

struct Found
{
    int left, top, right, bottom;
    std::int64_t pixels, runs;
    int longestRun;
    bool operator<(const Found& o) const
    {
        return std::tie(left, top, right, bottom, pixels, runs, longestRun) <
               std::tie(o.left, o.top, o.right, o.bottom, o.pixels, o.runs, o.longestRun);
    }
    bool operator==(const Found& o) const { return !(*this < o) && !(o < *this); }
};

std::vector<Found> naiveObjects(const Picture& p)
{
    std::vector<std::vector<int>> label(p.height, std::vector<int>(p.width, -1));
    std::vector<Found> objects;
    for (int y0 = 0; y0 < p.height; ++y0)
        for (int x0 = 0; x0 < p.width; ++x0)
        {
            if (!p.at(x0, y0) || label[y0][x0] >= 0)
                continue;
            const int id = static_cast<int>(objects.size());
            Found found{x0, y0, x0, y0, 0, 0, 0};
            std::queue<std::pair<int, int>> queue;
            queue.emplace(x0, y0);
            label[y0][x0] = id;
            while (!queue.empty())
            {
                const auto [x, y] = queue.front();
                queue.pop();
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
                found.top = std::min(found.top, y);
                found.bottom = std::max(found.bottom, y);
                ++found.pixels;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        const int nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < p.width && ny < p.height && p.at(nx, ny) && label[ny][nx] < 0)
                        {
                            label[ny][nx] = id;
                            queue.emplace(nx, ny);
                        }
                    }
            }
            objects.push_back(found);
        }
    // Runs per object and the longest run.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) && (x == 0 || !p.at(x - 1, y)))
            {
                int end = x;
                while (end + 1 < p.width && p.at(end + 1, y))
                    ++end;
                Found& object = objects[label[y][x]];
                ++object.runs;
                object.longestRun = std::max(object.longestRun, end - x + 1);
            }
    std::sort(objects.begin(), objects.end());
    return objects;
}

std::vector<tag_OBJECT> iterate(int handle, const tag_RECT* rect = nullptr, const tag_OBJSETTINGS* settings = nullptr)
{
    std::vector<tag_OBJECT> objects;
    const int iterator = KVR_NewObjectIterator(handle, rect, settings);
    EXPECT_GT(iterator, 0);
    tag_OBJECT object{};
    int result;
    while ((result = KVR_GetNextObject(iterator, &object)) == 1)
        objects.push_back(object);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(KVR_GetNextObject(iterator, &object), KVR_ERR_PARAM) << "the iterator was not freed";
    return objects;
}

TEST_F(ObjectsTest, ObjectsAgreeWithAnEightConnectedLabelling)
{
    std::uint32_t seed = 3;
    for (const auto& [width, height] : sizeTable())
        for (const double density : {0.05, 0.3, 0.55, 0.8})
        {
            SCOPED_TRACE(testing::Message() << width << " x " << height << " density " << density);
            const Picture picture = randomPicture(width, height, density, seed++);
            Img image(newImage(picture));
            std::vector<Found> got;
            std::int64_t pixels = 0;
            for (const tag_OBJECT& o : iterate(*image))
            {
                got.push_back(Found{o.left, o.top, o.right, o.bottom, o.pixels, o.runs, o.seedLength});
                // The seed is a run of the object that long.
                EXPECT_GE(o.seedRow, o.top);
                EXPECT_LE(o.seedRow, o.bottom);
                for (int x = o.seedFirst; x < o.seedFirst + o.seedLength; ++x)
                {
                    EXPECT_TRUE(picture.at(x, o.seedRow));
                }
                EXPECT_EQ(o.oversize, 0);
                pixels += o.pixels;
            }
            std::sort(got.begin(), got.end());
            EXPECT_TRUE(got == naiveObjects(picture)) << toText(picture);
            EXPECT_EQ(IMGPTR(*image)->counter, pixels);
        }
}

TEST_F(ObjectsTest, OrderCornersAndMerges)
{
    Img squares(newImage("......../.###..../.###..../.###..../......##/......##/"));
    const auto found = iterate(*squares);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].bottom, 3) << "the object that ends first comes first";
    EXPECT_EQ(found[1].left, 6);

    Img corner(newImage("#./.#/"));
    EXPECT_EQ(iterate(*corner).size(), 1u);

    Img u(newImage("#...#/#...#/#...#/#####/"));
    const auto merged = iterate(*u);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].pixels, 11);
    EXPECT_EQ(merged[0].seedLength, 5);
    EXPECT_EQ(merged[0].seedRow, 3);
}

TEST_F(ObjectsTest, SettingsLimitRunsAndObjects)
{
    Picture line(60, 3);
    for (int x = 5; x < 55; ++x)
        line.black[1][x] = true;
    Img image(newImage(line));
    tag_OBJSETTINGS settings{};
    settings.maxWidth = 10;
    auto found = iterate(*image, nullptr, &settings);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].oversize, 2);

    Img dots(newImage("#.#.#/...../#.#.#/"));
    tag_OBJSETTINGS minimumRun{};
    minimumRun.minRunLength = 3;
    EXPECT_TRUE(iterate(*dots, nullptr, &minimumRun).empty());
    tag_OBJSETTINGS minimumSize{};
    minimumSize.minWidthPlusHeight = 1;
    EXPECT_TRUE(iterate(*dots, nullptr, &minimumSize).empty());

    // A tall bar closed at the height limit goes on as new objects.
    Picture bar(3, 30);
    for (int y = 0; y < 30; ++y)
        bar.black[y][1] = true;
    Img tall(newImage(bar));
    tag_OBJSETTINGS maxHeight{};
    maxHeight.maxHeight = 9;
    found = iterate(*tall, nullptr, &maxHeight);
    ASSERT_GE(found.size(), 3u);
    std::int64_t pixels = 0;
    for (const tag_OBJECT& o : found)
        pixels += o.pixels;
    EXPECT_EQ(pixels, 30);
    EXPECT_EQ(found[0].oversize, 1);
}

TEST_F(ObjectsTest, RegionsSlotsAndDestroyedImages)
{
    Img image(newImage("........../.....##.../.....##.../........../"));
    const tag_RECT rect{4, 1, 8, 3};
    const int region = KVR_NewRoi(*image, 1, &rect);
    const auto found = iterate(region);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].left, 5) << "positions are reported in the image's frame";
    EXPECT_EQ(found[0].top, 1);
    EXPECT_EQ(KvrLiveImageCount(), 1) << "the region's temporary image went with its iterator";

    std::vector<int> iterators;
    for (int i = 0; i < kKvrObjectIterators; ++i)
        iterators.push_back(KVR_CreateObjectIterator(*image));
    EXPECT_EQ(iterators.back(), kKvrObjectIterators);
    EXPECT_EQ(KVR_CreateObjectIterator(*image), 0);
    for (int iterator : iterators)
    {
        EXPECT_EQ(KVR_DestroyObjectIterator(iterator), 0);
    }

    const int iterator = KVR_CreateObjectIterator(*image);
    image.reset(0);
    tag_OBJECT object{};
    EXPECT_EQ(KVR_GetNextObject(iterator, &object), KVR_ERR_HANDLE);
}

TEST_F(ObjectsTest, TransferringAnObjectReproducesItsPixelsOnly)
{
    const Picture picture = fromText("#..#....../##.#.###../.#...#.#../.####..#../......###./");
    Img source(newImage(picture));
    for (const tag_OBJECT& object : iterate(*source))
    {
        Img target(KVR_NewImageWH(object.right - object.left + 1, object.bottom - object.top + 1));
        ASSERT_EQ(KVR_PasteArea(*target, 0, 0, 34, *source, 2, &object), 0);
        const Picture copy = readImage(*target);
        std::int64_t pixels = 0;
        for (int y = 0; y < copy.height; ++y)
            for (int x = 0; x < copy.width; ++x)
                if (copy.at(x, y))
                {
                    ++pixels;
                    EXPECT_TRUE(picture.at(x + object.left, y + object.top));
                }
        EXPECT_EQ(pixels, object.pixels);
        EXPECT_EQ(readImage(*source), picture) << "the source changed";
    }
    // A source code removes the object from the source.
    auto objects = iterate(*source);
    ASSERT_EQ(KVR_SetArea(*source, 2, &objects[0], 2), 0);
    EXPECT_EQ(iterate(*source).size(), objects.size() - 1);
}
} // namespace

namespace
{
/// A stroke `width` pixels wide drifting a pixel right every four rows, on
/// rows 2 to 2 + `before` - 1, then after `gap` white rows again for 10 rows.
Picture brokenStroke(int before, int gap, int width)
{
    Picture p(40, 2 + before + gap + 12);
    for (int y = 2; y < p.height - 2; ++y)
        if (y < 2 + before || y >= 2 + before + gap)
            for (int x = 5 + y / 4; x < 5 + y / 4 + width; ++x)
                p.black[y][x] = true;
    return p;
}

std::vector<tag_OBJECT> iterateIterator(int iterator)
{
    std::vector<tag_OBJECT> objects;
    tag_OBJECT object{};
    while (KVR_GetNextObject(iterator, &object) == 1)
        objects.push_back(object);
    return objects;
}

bool sameObjects(const std::vector<tag_OBJECT>& a, const std::vector<tag_OBJECT>& b)
{
    auto key = [](const tag_OBJECT& o) {
        return std::make_tuple(o.left, o.top, o.right, o.bottom, o.pixels, o.runs, o.seedFirst, o.seedRow, o.seedLength,
                               o.oversize);
    };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (key(a[i]) != key(b[i]))
            return false;
    return true;
}
} // namespace

TEST_F(ObjectsTest, BridgingCarriesAThinStrokeAcrossItsGap)
{
    // Code bit 0x100: the upper piece of a broken stroke, pasted alone,
    // reaches down to the lower piece, so the two pasted pieces make one
    // object; a chain of three narrow runs predicts at most four rows on.
    struct Case
    {
        const char* name;
        int before, gap, width;
        bool bridged;
    };
    const Case cases[] = {
        {"gap of 2 rows", 10, 2, 3, true},
        {"gap of 3 rows", 10, 3, 3, true},
        {"strokes 5 wide are thin", 10, 2, 5, true},
        {"gap of 4 rows: too far", 10, 4, 3, false},
        {"strokes 6 wide are not thin", 10, 2, 6, false},
        {"a piece of 2 rows: no chain", 2, 2, 3, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Picture stroke = brokenStroke(c.before, c.gap, c.width);
        Img source(newImage(stroke));
        const auto pieces = iterate(*source);
        ASSERT_EQ(pieces.size(), 2u);
        for (const int code : {0x22, 0x122})
        {
            SCOPED_TRACE(code);
            Img upperOnly(KVR_NewImageWH(stroke.width, stroke.height));
            ASSERT_EQ(KVR_PasteArea(*upperOnly, pieces[0].left, pieces[0].top, code, *source, 2, &pieces[0]), 0);
            const Picture upper = readImage(*upperOnly);
            long outside = 0, gapRows = 0;
            for (int y = 0; y < stroke.height; ++y)
                for (int x = 0; x < stroke.width; ++x)
                {
                    outside += upper.at(x, y) && y > pieces[0].bottom + c.gap; // never the lower piece itself
                    gapRows += upper.at(x, y) && y > pieces[0].bottom;
                    if (y <= pieces[0].bottom)
                    {
                        EXPECT_EQ(upper.at(x, y), stroke.at(x, y)) << x << ", " << y;
                    }
                }
            EXPECT_EQ(outside, 0);
            const bool bridges = c.bridged && code == 0x122;
            EXPECT_EQ(gapRows, bridges ? long(c.gap) * c.width : 0) << toText(upper);
            // The lower piece added without bridging: only the upper one's reach counts.
            ASSERT_EQ(KVR_PasteArea(*upperOnly, pieces[1].left, pieces[1].top, 0x22, *source, 2, &pieces[1]), 0);
            EXPECT_EQ(iterate(*upperOnly).size(), bridges ? 1u : 2u) << toText(readImage(*upperOnly));
        }
        EXPECT_TRUE(readImage(*source) == stroke) << "the source changed";
    }
}

TEST_F(ObjectsTest, MaskedIteratorsSeeTheImageThroughTheirMask)
{
    // Walking an image through a mask finds what walking the masked image
    // finds; the image itself stays as it is.
    std::mt19937 random(21);
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        const Picture picture = randomPicture(20 + round * 7, 15 + round * 3, 0.45, 100 + round);
        Img image(newImage(picture));
        tag__IMAGE* record = IMGPTR(*image);
        TagImageMask* mask = NewImageMask(record);
        ASSERT_NE(mask, nullptr);
        std::vector<std::vector<std::uint8_t>> maskRows(record->height);
        for (int y = 0; y < record->height; ++y)
        {
            if (random() % 5 == 0)
                continue; // no mask row: the row counts as white
            maskRows[y].resize(record->rowBytes);
            for (auto& byte : maskRows[y])
                byte = random() % 3 == 0 ? static_cast<std::uint8_t>(random()) : 0x00;
            mask->rows[y] = maskRows[y].data();
        }
        Img masked(KVR_DuplicateImage(*image));
        MaskImage(IMGPTR(*masked), mask);
        const tag_RECT rect{2, 1, static_cast<std::int16_t>(record->width - 3),
                            static_cast<std::int16_t>(record->height - 2)};
        for (const tag_RECT* area : {static_cast<const tag_RECT*>(nullptr), &rect})
        {
            const int iterator = _KvrNewObjectIteratorMaskedImage(record, area, mask, nullptr);
            ASSERT_GT(iterator, 0);
            const auto throughMask = iterateIterator(iterator);
            EXPECT_TRUE(sameObjects(throughMask, iterate(*masked, area)));
            std::int64_t pixels = 0;
            for (const tag_OBJECT& o : throughMask)
                pixels += o.pixels;
            EXPECT_EQ(record->counter, pixels);
        }
        EXPECT_TRUE(readImage(*image) == picture);
        const int plain = _KvrNewObjectIteratorImage(record, nullptr, nullptr);
        ASSERT_GT(plain, 0);
        EXPECT_TRUE(sameObjects(iterateIterator(plain), iterate(*image)));
        DestroyImageMask(mask);
    }
    EXPECT_EQ(_KvrNewObjectIteratorImage(nullptr, nullptr, nullptr), KVR_ERR_HANDLE);
}
