// A Group 4 page kept coded (its pixels decoded when first asked for) asked
// for its pixels by two threads at once: one decode, the same bitmap for
// both. Built and run under ThreadSanitizer in CI.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/StoredForm.h"
#include "WsxImaging/FileTypes.h"
#include "WsxImaging/WsxImageImpl.h"

#include <gtest/gtest.h>

#include <thread>

TEST(CodedPageThreadsTest, TwoThreadsAskForThePixelsOfOneCodedPage)
{
    constexpr std::size_t kWidth = 301, kHeight = 97, kRowBytes = (kWidth + 7) / 8;
    std::vector<std::uint8_t> black(kRowBytes * kHeight);
    for (std::size_t i = 0; i < black.size(); ++i)
        black[i] = static_cast<std::uint8_t>((i * 131) % 7 == 0 ? 0xF0 : 0);
    for (std::size_t y = 0; y < kHeight; ++y)
        black[y * kRowBytes + kRowBytes - 1] &= 0xF8; // no pixel past the width
    const std::vector<std::uint8_t> coded = platform::encodeGroup4(black.data(), kRowBytes, kWidth, kHeight);
    auto form = std::make_shared<platform::StoredForm>();
    form->width = kWidth;
    form->height = kHeight;
    form->rowsPerStrip = kHeight;
    form->bytes = platform::makePixelsFrom(coded);
    form->strips = {{0, coded.size()}};

    for (int round = 0; round < 8; ++round)
    {
        const wsximaging::WsxImageImpl page(form, FileTypeTiff, CompressionCcittG4, 300, 300);
        platform::BitmapRef seen[2];
        std::thread other([&] { seen[0] = page.getBitmap(); });
        seen[1] = page.getBitmap();
        other.join();
        ASSERT_EQ(seen[0], seen[1]);
        EXPECT_FALSE(page.pixelsDeferred());
        for (std::size_t y = 0; y < kHeight; ++y)
            for (std::size_t i = 0; i < kRowBytes; ++i)
                ASSERT_EQ(seen[0]->getRow(y)[i] ^ black[y * kRowBytes + i],
                          i + 1 < kRowBytes ? 0xFF : 0xF8) // 1 for white, padding 0
                    << y << ", " << i;
    }
}
