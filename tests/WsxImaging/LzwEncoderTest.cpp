// Our LZW strips decode, through libtiff's reader, to exactly what was coded:
// strings that grow long (white paper), tables that fill and start anew many
// times (noise), code widths from 9 to 12 bits, and every strip length around
// the point where a table fills, the last code included. They are about as
// short as libtiff's own.
#include "tests/WsxImaging/Fixtures.h"

#include "Platform/Imaging/ImageIO/LzwEncoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>

namespace
{
// `data` as one strip of LZW through a one-row TIFF file, read back by
// libtiff; `ours` chooses our coder or libtiff's. The coded length goes to
// `codedLength`.
std::vector<std::uint8_t> throughLibtiff(const fixtures::TempDir& dir, const std::vector<std::uint8_t>& data, bool ours,
                                         std::size_t& codedLength)
{
    const std::string path = dir.file("lzw.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(data.size()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    if (ours)
    {
        std::vector<std::uint8_t> coded;
        platform::LzwEncoder().encodeStrip(data.data(), data.size(), coded);
        TIFFWriteRawStrip(tif, 0, coded.data(), static_cast<tmsize_t>(coded.size()));
    }
    else
        TIFFWriteScanline(tif, const_cast<std::uint8_t*>(data.data()), 0, 0);
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    codedLength = TIFFGetStrileByteCount(tif, 0);
    std::vector<std::uint8_t> decoded(data.size() + 16, 0xA5);
    const tmsize_t read = TIFFReadEncodedStrip(tif, 0, decoded.data(), static_cast<tmsize_t>(decoded.size()));
    TIFFClose(tif);
    decoded.resize(read > 0 ? std::size_t(read) : 0);
    return decoded;
}
} // namespace

TEST(LzwEncoder, StripsDecodeToWhatWasCoded)
{
    std::mt19937 random(5);
    const auto make = [&](std::size_t length, const std::function<std::uint8_t(std::size_t)>& value) {
        std::vector<std::uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = value(i);
        return data;
    };
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {"one byte", {42}},
        {"white paper", make(200000, [](std::size_t) { return 255; })},
        {"noise", make(200000, [&](std::size_t) { return std::uint8_t(random()); })},
        {"a scan: paper, grain and strokes", make(150000,
                                                  [&](std::size_t i) {
                                                      const bool stroke = (i / 7) % 23 < 3;
                                                      return std::uint8_t((stroke ? 30 : 220) + random() % 5);
                                                  })},
        {"a ramp", make(65536, [](std::size_t i) { return std::uint8_t(i + i / 256); })},
    };
    fixtures::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::size_t ours = 0, theirs = 0;
        EXPECT_TRUE(throughLibtiff(dir, c.data, true, ours) == c.data);
        throughLibtiff(dir, c.data, false, theirs);
        // libtiff may start a table early when it stops paying; ours never does.
        EXPECT_LE(ours, theirs + theirs / 20 + 16);
    }
}

TEST(LzwEncoder, EveryLengthAroundAFullTableDecodes)
{
    // Noise fills the table after about 3870 bytes; every length from before
    // to after that point ends the strip at another place of the filling.
    std::mt19937 random(9);
    std::vector<std::uint8_t> noise(3980);
    for (std::uint8_t& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    fixtures::TempDir dir;
    std::size_t failures = 0;
    for (std::size_t length = 3780; length <= 3980; ++length)
    {
        const std::vector<std::uint8_t> data(noise.begin(), noise.begin() + std::ptrdiff_t(length));
        std::size_t coded = 0;
        failures += throughLibtiff(dir, data, true, coded) != data;
    }
    EXPECT_EQ(failures, 0u);
}

TEST(LzwEncoder, TwoStripsSideBySideAreCodedAsEachAlone)
{
    std::mt19937 random(3);
    std::vector<std::uint8_t> a(30000), b(9000);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(i % 97 < 60 ? 230 + random() % 4 : random());
    for (std::uint8_t& byte : b)
        byte = static_cast<std::uint8_t>(random() % 7);
    platform::LzwEncoder encoder;
    std::vector<std::uint8_t> aloneA, aloneB, sideA, sideB;
    encoder.encodeStrip(a.data(), a.size(), aloneA);
    encoder.encodeStrip(b.data(), b.size(), aloneB);
    // Longer first, then shorter first.
    encoder.encodeStrips(a.data(), a.size(), sideA, b.data(), b.size(), sideB);
    EXPECT_EQ(sideA, aloneA);
    EXPECT_EQ(sideB, aloneB);
    sideA.clear();
    sideB.clear();
    encoder.encodeStrips(b.data(), b.size(), sideB, a.data(), a.size(), sideA);
    EXPECT_EQ(sideA, aloneA);
    EXPECT_EQ(sideB, aloneB);
}
