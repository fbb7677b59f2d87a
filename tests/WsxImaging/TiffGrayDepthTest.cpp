// 2- and 4-bit grey TIFF pages: rows shorter than their pixels, read bit by
// bit. The files are written byte by byte here, uncompressed.
#include "tests/WsxImaging/Fixtures.h"

#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

namespace
{
void put16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A little-endian TIFF of one grey strip: `bits` per pixel, value of pixel
// (x, y) = (x + y) mod 2^bits, min-is-black or min-is-white.
std::vector<std::uint8_t> grayTiff(unsigned width, unsigned height, unsigned bits, bool minIsWhite)
{
    const unsigned rowBytes = (width * bits + 7) / 8;
    std::vector<std::uint8_t> data(std::size_t(rowBytes) * height, 0);
    const unsigned levels = 1u << bits;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
        {
            const unsigned bit = x * bits;
            data[y * rowBytes + bit / 8] |= static_cast<std::uint8_t>(((x + y) % levels) << (8 - bits - bit % 8));
        }
    std::vector<std::uint8_t> file = {'I', 'I', 42, 0};
    const std::uint32_t dataOffset = 8;
    put32(file, dataOffset + static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    struct Entry
    {
        unsigned tag, type;
        std::uint32_t value;
    };
    const Entry entries[] = {{256, 4, width},          {257, 4, height}, {258, 3, bits},
                             {259, 3, 1},              {262, 3, minIsWhite ? 0u : 1u},
                             {273, 4, dataOffset},     {277, 3, 1},      {278, 4, height},
                             {279, 4, static_cast<std::uint32_t>(data.size())}};
    put16(file, sizeof entries / sizeof entries[0]);
    for (const Entry& e : entries)
    {
        put16(file, e.tag);
        put16(file, e.type);
        put32(file, 1);
        if (e.type == 3)
            put16(file, e.value), put16(file, 0);
        else
            put32(file, e.value);
    }
    put32(file, 0);
    return file;
}
} // namespace

TEST(TiffGrayDepths, TwoAndFourBitPagesReadExactlyAtOddWidths)
{
    fixtures::TempDir dir;
    for (unsigned bits : {2u, 4u})
        for (unsigned width : {1u, 7u, 13u})
            for (bool minIsWhite : {false, true})
            {
                SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width) +
                             (minIsWhite ? ", min-is-white" : ", min-is-black"));
                const unsigned height = 5;
                const std::string path = dir.file("gray.tif");
                fixtures::writeFile(path, grayTiff(width, height, bits, minIsWhite));
                auto image = wsximaging::WsxImageStorage::open(path)->getImage(0);
                const platform::BitmapRef bitmap = wsximaging::ImageConverter::getCGImage(image);
                ASSERT_EQ(bitmap->getFormat(), platform::PixelFormat::Gray8);
                ASSERT_EQ(bitmap->getWidth(), width);
                ASSERT_EQ(bitmap->getHeight(), height);
                const unsigned maxValue = (1u << bits) - 1;
                for (unsigned y = 0; y < height; ++y)
                    for (unsigned x = 0; x < width; ++x)
                    {
                        const unsigned level = (x + y) % (maxValue + 1);
                        const unsigned expected = minIsWhite ? 255 - level * 255 / maxValue : level * 255 / maxValue;
                        ASSERT_EQ(bitmap->getRow(y)[x], expected) << "pixel " << x << ", " << y;
                    }
            }
}
