// Two threads run engine operations at once on images of their own and get
// what one thread gets. Built and run under ThreadSanitizer in CI.
#include "tests/WsxImaging/VexKelvara/EngineTestSupport.h"

#include "WsxImaging/VexKelvara/KelvaraFilterWrapper.h"
#include "WsxImaging/VexKelvara/KelvaraImage.h"
#include "WsxImaging/VexKelvara/Sources/Kvr3x3.h"

#include <thread>

using namespace enginetest;

namespace
{
constexpr int kRounds = 12;

/// A sequence of engine operations on a page of its own; the answer is a
/// text of everything it produced.
std::string workload(std::uint32_t seed)
{
    const Picture page = randomPicture(203, 131, 0.3, seed);
    std::string digest;
    Img image(newImage(page));
    Img other(KVR_NewImageWH(150, 260));
    KVR_ImageFlipRot(*image, 1);
    KVR_ImageFlipRot(*image, 8);
    KVR_ImageInvertExt(*image, 2, 40);
    const tag_RECT area{3, 5, 120, 90};
    digest += std::to_string(KVR_PasteArea(*other, 7, 11, 0x20, *image, 1, &area));
    const tag_RECT window{10, 20, 90, 150};
    const int region = KVR_NewRoi(*other, 1, &window);
    digest += std::to_string(KVR_ImageInvert(region));
    const int iterator = KVR_NewObjectIterator(*other, nullptr, nullptr);
    tag_OBJECT object{};
    while (KVR_GetNextObject(iterator, &object) == 1)
        digest +=
            std::to_string(object.left) + "," + std::to_string(object.top) + "," + std::to_string(object.pixels) + ";";
    std::int64_t histogram[16] = {};
    KVR_FileCommand(*image, 6, 0, 15, histogram, nullptr);
    for (std::int64_t count : histogram)
        digest += std::to_string(count) + " ";
    digest += readText(*image) + readText(*other);

    // The object layer: images made and released take and give back uses.
    auto wrapped = KelvaraImage::CreateEmptyImage(40, 30, 0, 0);
    const std::vector<std::uint8_t> rows = packRows(randomPicture(40, 30, 0.5, seed + 1));
    wrapped->SetImageData(0, rows.data(), static_cast<long>(rows.size()));
    auto cropped = kelvara::cropImageWithMargins(wrapped, -3, 2, 1, -4);
    digest += readText(cropped->GetHandle());
    return digest;
}

/// The further page operations: their tables, slots and tunables belong to
/// the call or the thread.
std::string peripheryWorkload(std::uint32_t seed)
{
    std::string digest;
    Img image(newImage(randomPicture(97, 83, 0.35, seed)));
    digest += std::to_string(KVR_ImageMorphology(*image, 1, 1, 4));
    digest += std::to_string(KVR_SmoothChar(*image, seed % 2));
    digest += std::to_string(KVR_RemoveHalftone(*image));
    const int slot = _Kvr3x3AddTable(0, 0x1EF, 0, 0x3F);
    digest += std::to_string(_Kvr3x3Process(*image, slot, 0));
    _Kvr3x3DelTable(slot);
    const tag_SCALE share{101, 0, 0, 50};
    Img half(KVR_ScaleImageToImage(*image, 50, 33, &share));
    Img tall(KVR_FaxStretch(*half, 0));
    digest += std::to_string(KVR_ImageMorphology(*tall, 4, 0, 0));
    return digest + readText(*image) + readText(*tall);
}

TEST(EngineThreadsTest, PeripheryOperationsOnTwoThreadsGetWhatOneThreadGets)
{
    ASSERT_GE(KelvaraLib::Instance().Initialize(), 0);
    const std::string expectedA = peripheryWorkload(3), expectedB = peripheryWorkload(4);
    ASSERT_NE(expectedA, expectedB);
    std::vector<std::string> resultsA, resultsB;
    std::thread a([&] {
        for (int i = 0; i < 4; ++i)
            resultsA.push_back(peripheryWorkload(3));
    });
    std::thread b([&] {
        for (int i = 0; i < 4; ++i)
            resultsB.push_back(peripheryWorkload(4));
    });
    a.join();
    b.join();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(resultsA[i], expectedA) << "round " << i;
        EXPECT_EQ(resultsB[i], expectedB) << "round " << i;
    }
    EXPECT_EQ(KvrLiveImageCount(), 0);
    KelvaraLib::Instance().Deinitialize();
}

TEST(EngineThreadsTest, TwoThreadsGetWhatOneThreadGets)
{
    // A use held by the test keeps the engine started between rounds.
    ASSERT_GE(KelvaraLib::Instance().Initialize(), 0);
    const std::string expectedA = workload(1), expectedB = workload(2);
    ASSERT_NE(expectedA, expectedB);
    std::vector<std::string> resultsA, resultsB;
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i)
            resultsA.push_back(workload(1));
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i)
            resultsB.push_back(workload(2));
    });
    a.join();
    b.join();
    for (int i = 0; i < kRounds; ++i)
    {
        EXPECT_EQ(resultsA[i], expectedA) << "round " << i;
        EXPECT_EQ(resultsB[i], expectedB) << "round " << i;
    }
    EXPECT_EQ(KvrLiveImageCount(), 0);
    KelvaraLib::Instance().Deinitialize();
}

TEST(EngineThreadsTest, ImagesMadeAndReleasedOnTwoThreadsCloseAndRestartTheEngineSafely)
{
    auto churn = [](std::uint32_t seed) {
        std::string digest;
        for (int i = 0; i < 40; ++i)
        {
            auto image = KelvaraImage::CreateEmptyImage(17 + i, 9, 0, 0);
            const std::vector<std::uint8_t> rows = packRows(randomPicture(17 + i, 9, 0.5, seed + i));
            image->SetImageData(0, rows.data(), static_cast<long>(rows.size()));
            const std::vector<std::uint8_t> back = image->GetImageData();
            digest += back == rows ? "=" : "!";
        }
        return digest;
    };
    std::string a, b;
    std::thread first([&] { a = churn(10); });
    std::thread second([&] { b = churn(20); });
    first.join();
    second.join();
    EXPECT_EQ(a, std::string(40, '='));
    EXPECT_EQ(b, std::string(40, '='));
    EXPECT_EQ(KelvaraLib::Instance().useCount(), 0u);
}
} // namespace
