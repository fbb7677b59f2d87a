// 2-, 4- and 16-bit grey TIFF pages come back as 8-bit grey. The 2- and
// 4-bit files, whose rows are shorter than their pixels, are written byte by
// byte here; the 16-bit ones by ImageMagick.
#include "tests/WsxImaging/Fixtures.h"

#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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
    const Entry entries[] = {{256, 4, width},
                             {257, 4, height},
                             {258, 3, bits},
                             {259, 3, 1},
                             {262, 3, minIsWhite ? 0u : 1u},
                             {273, 4, dataOffset},
                             {277, 3, 1},
                             {278, 4, height},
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

TEST(TiffGrayDepths, SixteenBitGreyStaysGreyInEitherByteOrder)
{
    // ImageMagick's 16-bit grey pages, LZW coded, big- and little-endian;
    // its own 8-bit reduction of the same page is the reference.
    fixtures::TempDir dir;
    int status = 0;
    const std::string reference = fixtures::run(
        "convert -size 61x37 gradient:white-black -colorspace Gray -depth 8 pgm:- | tail -c " + std::to_string(61 * 37),
        status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(reference.size(), 61u * 37u);
    for (const char* endian : {"MSB", "LSB"})
    {
        SCOPED_TRACE(endian);
        const std::string path = dir.file(std::string("grey16") + endian + ".tif");
        fixtures::run(std::string("convert -size 61x37 gradient:white-black -colorspace Gray -depth 16 -endian ") +
                          endian + " -compress LZW " + path,
                      status);
        ASSERT_EQ(status, 0);
        auto image = wsximaging::WsxImageStorage::open(path)->getImage(0);
        const wsximaging::ColorFormat grey(0, 8, 1);
        EXPECT_EQ(*image->getImageInfo()->colorFormat, grey);
        const platform::BitmapRef bitmap = wsximaging::ImageConverter::getCGImage(image);
        ASSERT_EQ(bitmap->getFormat(), platform::PixelFormat::Gray8);
        int worst = 0;
        for (unsigned y = 0; y < 37; ++y)
            for (unsigned x = 0; x < 61; ++x)
                worst = std::max(
                    worst, std::abs(int(bitmap->getRow(y)[x]) - int(static_cast<std::uint8_t>(reference[y * 61 + x]))));
        EXPECT_LE(worst, 1);
    }
}
