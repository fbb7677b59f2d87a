// The object iterator and the object transfer against a naive 8-connected
// labelling, with the settings and region cases.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/Sources/KvrObjects.h"

#include <algorithm>
#include <map>
#include <queue>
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
                    EXPECT_TRUE(picture.at(x, o.seedRow));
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
        EXPECT_EQ(KVR_DestroyObjectIterator(iterator), 0);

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
