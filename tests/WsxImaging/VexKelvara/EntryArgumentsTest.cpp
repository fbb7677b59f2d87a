// Entries called with arguments drawn at random around the edges of their
// images and records: every answer is a success or one of the documented
// codes, and the sanitizers see no access outside a buffer.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

using namespace enginetest;

namespace
{
class EntryArgumentsTest : public EngineTest
{
};

TEST_F(EntryArgumentsTest, RandomArgumentsStayInsideTheBuffers)
{
    std::mt19937 random(314);
    std::vector<Img> images;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {9, 3}, {17, 17}, {33, 5}, {64, 2}})
        images.emplace_back(newImage(randomPicture(width, height, 0.4, random())));
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto around = [&](int limit) { return std::uniform_int_distribution<int>(-3, limit + 3)(random); };
    auto handle = [&]() {
        const int kind = pick(10);
        if (kind < 7)
            return *images[pick(static_cast<int>(images.size()))];
        const int others[] = {0, -7, kKvrFirstRegionHandle + pick(3), 70000};
        return others[pick(4)];
    };
    auto rect = [&](int width, int height) {
        return tag_RECT{static_cast<std::int16_t>(around(width)), static_cast<std::int16_t>(around(height)),
                        static_cast<std::int16_t>(around(width)), static_cast<std::int16_t>(around(height))};
    };
    const int codes[] = {0x22, 0x20, 0x08, 0x10, 0x01, 0x02, 0x04, 0x24, 0x11, 0};
    int successes = 0;
    for (int call = 0; call < 4000; ++call)
    {
        const int h = handle();
        tag_IMAGE info{};
        const bool live = KVR_GetImageInfo(h, &info) > 0;
        const int width = live ? info.width : 20, height = live ? info.height : 20;
        const long size = live ? static_cast<long>(info.rowBytes) * height : 40;
        int result = 0;
        const int entry = pick(11);
        SCOPED_TRACE(testing::Message() << "call " << call << " handle " << h << " entry " << entry);
        switch (entry)
        {
        case 0:
        case 1:
        {
            const long position = around(static_cast<int>(size)), length = around(static_cast<int>(size));
            const long count = (position < 0 || position >= size)           ? 1
                               : (length != 0 && length <= size - position) ? length
                                                                            : size - position;
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(count, 1L)), 0x5A);
            result = pick(2) ? KVR_SetImageBytes(h, position, length, buffer.data())
                             : KVR_GetImageBytes(h, position, length, buffer.data());
            break;
        }
        case 2:
        {
            const int first = around(height), rows = around(height);
            const int count = (first < 0 || rows < 0 || first + rows > height) ? 1 : (rows ? rows : height - first);
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(count, 1)) *
                                             std::max<int>(info.rowBytes, 2));
            result = pick(2) ? KVR_SetImageBits(h, first, rows, buffer.data())
                             : KVR_GetImageBits(h, first, rows, buffer.data());
            break;
        }
        case 3:
        {
            const tag_RECT area = rect(width, height);
            const int dest = pick(3) ? handle() : 0;
            result = KVR_AreaOp(dest, around(width), around(height), codes[pick(10)], h, pick(2) ? -1 : around(width),
                                pick(2) ? -1 : around(height), pick(2) ? -1 : around(width),
                                pick(2) ? -1 : around(height), pick(2) ? 1 : 4, &area, pick(4) == 0 ? 0 : 1 << pick(3));
            break;
        }
        case 4:
        {
            const tag_RECT area = rect(width, height);
            Img extracted(KVR_ExtractArea(h, pick(2) ? 1 : 4, &area, pick(4)));
            result = *extracted;
            break;
        }
        case 5:
        {
            const tag_RECT area = rect(width, height);
            result = KVR_NewRoi(h, 1 + pick(2), &area);
            if (result > 0)
            {
                const int region = result;
                EXPECT_GE(KVR_ImageInvertExt(region, pick(4), pick(100)), KVR_ERR_HANDLE);
                const tag_RECT inner = rect(width, height);
                EXPECT_GE(KVR_PasteArea(region, around(width), around(height), codes[pick(10)], h, 1, &inner),
                          KVR_ERR_HANDLE);
                Img copy(KVR_DuplicateImage(region));
                EXPECT_GE(*copy, KVR_ERR_HANDLE);
                KVR_DeleteRoi(region);
            }
            break;
        }
        case 6:
            result = KVR_ImageFlipRot(h, pick(16));
            break;
        case 7:
        {
            std::int64_t counters[8];
            std::uint8_t buffer[8] = {};
            const int command = 1 + pick(7);
            result = command == 6 ? KVR_FileCommand(h, 6, pick(9) - 1, pick(9) - 1, counters, nullptr)
                     : command == 5
                         ? 0
                         : KVR_FileCommand(h, command, around(static_cast<int>(size)), pick(9), buffer, nullptr);
            break;
        }
        case 8:
        {
            const tag_RECT area = rect(width, height);
            tag_OBJSETTINGS settings{};
            settings.minRunLength = static_cast<std::int16_t>(pick(3));
            settings.longRunWidth = static_cast<std::int16_t>(pick(4));
            settings.endPieceLength = static_cast<std::int16_t>(pick(3));
            settings.maxWidth = static_cast<std::int16_t>(pick(6));
            settings.maxHeight = static_cast<std::int16_t>(pick(6));
            result = KVR_NewObjectIterator(h, pick(2) ? &area : nullptr, pick(2) ? &settings : nullptr);
            if (result > 0)
            {
                tag_OBJECT object{};
                int next;
                while ((next = KVR_GetNextObject(result, &object)) == 1)
                {
                    if (object.pixels > 0)
                    {
                        EXPECT_LE(object.left, object.right);
                    }
                    if (pick(50) == 0)
                        break;
                }
                KVR_DestroyObjectIterator(result);
            }
            break;
        }
        case 9:
        {
            const tag_RECT area = rect(width, height);
            const tag_MARGINS margins{static_cast<std::int16_t>(around(4)), static_cast<std::int16_t>(around(4)),
                                      static_cast<std::int16_t>(around(4)), static_cast<std::int16_t>(around(4))};
            Img created(KVR_NewImageExt(1 + pick(2), &area, pick(2) ? &margins : nullptr));
            result = *created;
            break;
        }
        default:
            result = KVR_ImageInvertExt(h, pick(5), pick(101));
        }
        EXPECT_TRUE(result >= 0 || result == KVR_ERR_MEMORY || result == KVR_ERR_MISSING || result == KVR_ERR_PARAM ||
                    result == KVR_ERR_HANDLE)
            << result;
        successes += result >= 0;
        for (const Img& image : images)
        {
            bool paddingWhite = false;
            readImage(*image, &paddingWhite);
            ASSERT_TRUE(paddingWhite) << "after call " << call << " on " << h;
        }
    }
    EXPECT_GT(successes, 1000);
    for (const Img& image : images)
    {
        bool paddingWhite = false;
        readImage(*image, &paddingWhite);
        EXPECT_TRUE(paddingWhite);
    }
}
} // namespace
