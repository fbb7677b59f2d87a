// Helpers of the raster engine tests: a fixture that keeps the engine
// started, images owned by tests, pictures drawn as text, and a naive
// per-pixel model that the engine's results are compared with.
#pragma once

#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest
{
/// Every engine test starts with a freshly started engine (empty table) and
/// must leave no image behind.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GE(KelvaraLib::Instance().Initialize(), 0); }
    void TearDown() override
    {
        EXPECT_EQ(KvrLiveImageCount(), 0) << "a test left engine images behind";
        KelvaraLib::Instance().Deinitialize();
    }
};

/// An engine image handle destroyed at the end of the scope.
class Img
{
public:
    explicit Img(int handle = 0) : m_Handle(handle) {}
    ~Img()
    {
        if (m_Handle > 0)
            KVR_DestroyImage(m_Handle);
    }
    Img(const Img&) = delete;
    Img& operator=(const Img&) = delete;
    Img(Img&& other) noexcept : m_Handle(other.m_Handle) { other.m_Handle = 0; }
    int operator*() const { return m_Handle; }
    void reset(int handle)
    {
        if (m_Handle > 0)
            KVR_DestroyImage(m_Handle);
        m_Handle = handle;
    }

private:
    int m_Handle;
};

/// A picture: true for a black pixel.
struct Picture
{
    int width = 0, height = 0;
    std::vector<std::vector<bool>> black;

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), black(h, std::vector<bool>(w, false)) {}
    bool at(int x, int y) const { return black[y][x]; }
    bool operator==(const Picture& other) const { return black == other.black && width == other.width; }
};

/// "#" black, "." white; rows separated by "/" or newlines, spaces ignored.
inline Picture fromText(const std::string& text)
{
    std::vector<std::vector<bool>> rows(1);
    for (char c : text)
    {
        if (c == '/' || c == '\n')
        {
            if (!rows.back().empty())
                rows.emplace_back();
        }
        else if (c == '#' || c == '.')
            rows.back().push_back(c == '#');
    }
    if (rows.back().empty())
        rows.pop_back();
    Picture picture(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    picture.black = rows;
    return picture;
}

inline std::string toText(const Picture& picture)
{
    std::string text;
    for (int y = 0; y < picture.height; ++y)
    {
        for (int x = 0; x < picture.width; ++x)
            text += picture.at(x, y) ? '#' : '.';
        text += '/';
    }
    return text;
}

inline Picture randomPicture(int width, int height, double density, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution isBlack(density);
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.black[y][x] = isBlack(random);
    return picture;
}

inline int rowBytesOf(int width)
{
    const int bytes = (width + 7) / 8;
    return bytes + (bytes & 1);
}

/// Engine rows of a picture: white padding, `fill` for the padding bits when
/// a test wants dirty padding.
inline std::vector<std::uint8_t> packRows(const Picture& picture, std::uint8_t padding = 0xFF)
{
    const int rowBytes = rowBytesOf(picture.width);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * picture.height, padding);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < rowBytes * 8; ++x)
        {
            std::uint8_t& byte = bytes[static_cast<std::size_t>(y) * rowBytes + x / 8];
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
            if (x < picture.width)
                byte = picture.at(x, y) ? (byte & ~bit) : (byte | bit);
        }
    return bytes;
}

/// A new engine image holding the picture.
inline int newImage(const Picture& picture)
{
    const int handle = KVR_NewImageWH(picture.width, picture.height);
    if (handle <= 0)
        return handle;
    const std::vector<std::uint8_t> bytes = packRows(picture);
    KVR_SetImageBytes(handle, 0, static_cast<long>(bytes.size()), bytes.data());
    return handle;
}

inline int newImage(const std::string& text)
{
    return newImage(fromText(text));
}

/// The picture of an engine image; `paddingWhite` tells whether every bit
/// right of the width is white.
inline Picture readImage(int handle, bool* paddingWhite = nullptr)
{
    tag_IMAGE info{};
    if (KVR_GetImageInfo(handle, &info) < 0)
        return Picture();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.rowBytes) * info.height);
    KVR_GetImageBytes(handle, 0, static_cast<long>(bytes.size()), bytes.data());
    Picture picture(info.width, info.height);
    bool white = true;
    for (int y = 0; y < info.height; ++y)
        for (int x = 0; x < info.rowBytes * 8; ++x)
        {
            const bool isBlack = !(bytes[static_cast<std::size_t>(y) * info.rowBytes + x / 8] & (0x80 >> (x % 8)));
            if (x < info.width)
                picture.black[y][x] = isBlack;
            else if (isBlack)
                white = false;
        }
    if (paddingWhite)
        *paddingWhite = white;
    return picture;
}

inline std::string readText(int handle)
{
    return toText(readImage(handle));
}

/// Sizes that cover every bit alignment and both parities of the row bytes.
inline std::vector<std::pair<int, int>> sizeTable()
{
    return {{1, 1},  {7, 1},  {1, 9},   {8, 8},  {9, 3},  {15, 17}, {16, 16}, {17, 5},  {23, 2},
            {31, 2}, {32, 3}, {33, 33}, {47, 4}, {63, 7}, {64, 9},  {65, 3},  {127, 2}, {129, 5}};
}
} // namespace enginetest
