// Damaged, cut-short and oversized files of every format fail with an error
// of the library, never a crash or a huge allocation.
#include "tests/WsxImaging/Fixtures.h"

#include "InternalCommon/Tracer.h"
#include "InternalCommon/WsxException.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/WsxImageImpl.h"
#include "WsxImaging/WsxImageStorage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace wsximaging;

namespace
{
// Opens the file and reads every image; the error code, or 0 when it read.
int readAll(const std::string& path)
{
    try
    {
        auto storage = WsxImageStorage::open(path);
        for (std::size_t i = 0; i < storage->getImageCount(); ++i)
            storage->getImage(i);
        return 0;
    }
    catch (const WsxException& e)
    {
        return e.getErrorCode();
    }
}

std::vector<std::uint8_t> validFile(const fixtures::TempDir& dir, FileType type)
{
    const std::string path = dir.file("valid");
    auto storage = WsxImageStorage::create(path, type, 2);
    storage->append(std::make_shared<WsxImageImpl>(fixtures::rgbPattern(64, 48), 0, 0, false, 300, 300),
                    CompressionDefault);
    if (type == FileTypeTiff || type == FileTypeGif || type == FileTypePdf)
        storage->append(std::make_shared<WsxImageImpl>(fixtures::grayRamp(64, 48), 0, 0, false, 300, 300),
                        CompressionDefault);
    storage->close();
    return fixtures::readFile(path);
}

// The CRC of PNG chunks.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put32be(std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void put32le(std::vector<std::uint8_t>& data, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const FileType kAllTypes[] = {FileTypeTiff, FileTypeJpeg, FileTypePng, FileTypeJpeg2000,
                              FileTypeBmp,  FileTypeGif,  FileTypePdf};
} // namespace

TEST(MalformedFiles, CutShortFilesFail)
{
    fixtures::TempDir dir;
    for (FileType type : kAllTypes)
    {
        const std::vector<std::uint8_t> valid = validFile(dir, type);
        ASSERT_EQ(readAll(dir.file("valid")), 0) << type;
        for (std::size_t keep :
             {std::size_t(0), std::size_t(3), std::size_t(20), valid.size() / 3, valid.size() / 2, valid.size() - 10})
        {
            fixtures::writeFile(dir.file("cut"), std::vector<std::uint8_t>(valid.begin(), valid.begin() + keep));
            const int code = readAll(dir.file("cut"));
            EXPECT_TRUE(code == WsxException::BadImageFile || code == WsxException::InvalidArgument)
                << "type " << type << " cut to " << keep << " bytes gave " << code;
        }
    }
}

namespace
{
// A 4-bit run-length BMP of 8 x 4 pixels: every row one run of the
// alternating indices 1 and 2 and an end of line, then the end of the bitmap.
std::vector<std::uint8_t> rle4Bmp()
{
    std::vector<std::uint8_t> data;
    for (int row = 0; row < 4; ++row)
        data.insert(data.end(), {8, 0x12, 0, 0});
    data.insert(data.end(), {0, 1});
    const std::size_t dataOffset = 14 + 40 + 16 * 4;
    std::vector<std::uint8_t> file(dataOffset);
    file[0] = 'B', file[1] = 'M';
    put32le(file, 2, static_cast<std::uint32_t>(dataOffset + data.size()));
    put32le(file, 10, dataOffset);
    put32le(file, 14, 40);
    put32le(file, 18, 8);
    put32le(file, 22, 4);
    file[26] = 1; // planes
    file[28] = 4; // bits a pixel
    file[30] = 2; // run-length coded, 4 bits
    put32le(file, 34, static_cast<std::uint32_t>(data.size()));
    for (int i = 0; i < 16; ++i)
        file[54 + 4 * i] = file[55 + 4 * i] = file[56 + 4 * i] = static_cast<std::uint8_t>(i * 17);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}
} // namespace

TEST(MalformedFiles, CutShortRunLengthBmpsFailLikeTheOthers)
{
    // ImageMagick writes 8-bit palette BMPs run-length coded; the 4-bit
    // kind is drawn above.
    fixtures::TempDir dir;
    int status = 0;
    fixtures::run("convert -size 320x240 gradient:red-blue -colors 64 -type Palette -compress RLE bmp3:" +
                      dir.file("rle8.bmp"),
                  status);
    ASSERT_EQ(status, 0);
    fixtures::writeFile(dir.file("rle4.bmp"), rle4Bmp());
    for (const char* name : {"rle8.bmp", "rle4.bmp"})
    {
        const std::vector<std::uint8_t> valid = fixtures::readFile(dir.file(name));
        ASSERT_EQ(valid[30], name[3] == '8' ? 1 : 2) << name; // the compression ImageMagick chose
        ASSERT_EQ(readAll(dir.file(name)), 0) << name;
        const std::size_t dataOffset = valid[10] | valid[11] << 8;
        for (std::size_t keep : {dataOffset + 4, valid.size() / 30, valid.size() / 2, valid.size() - 3})
        {
            if (keep <= dataOffset)
                continue;
            fixtures::writeFile(dir.file("cut.bmp"), std::vector<std::uint8_t>(valid.begin(), valid.begin() + keep));
            EXPECT_EQ(readAll(dir.file("cut.bmp")), WsxException::BadImageFile) << name << " cut to " << keep;
        }
    }
}

TEST(MalformedFiles, DamagedBytesNeverCrash)
{
    fixtures::TempDir dir;
    std::mt19937 random(5);
    for (FileType type : kAllTypes)
    {
        const std::vector<std::uint8_t> valid = validFile(dir, type);
        for (int round = 0; round < 40; ++round)
        {
            std::vector<std::uint8_t> damaged = valid;
            // Headers are where damage matters most: favour the first bytes.
            std::uniform_int_distribution<std::size_t> where(
                0, round % 2 ? valid.size() - 1 : std::min<std::size_t>(200, valid.size() - 1));
            for (int k = 0; k < 4; ++k)
                damaged[where(random)] ^= static_cast<std::uint8_t>(1 + random() % 255);
            fixtures::writeFile(dir.file("damaged"), damaged);
            const int code = readAll(dir.file("damaged"));
            // Either it still reads, or the library reports it.
            EXPECT_TRUE(code == 0 || code == WsxException::BadImageFile || code == WsxException::InvalidArgument)
                << "type " << type << " gave " << code;
        }
    }
    // Noise after a known signature.
    std::vector<std::uint8_t> noise(4096);
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(random());
    for (const std::string& magic :
         {std::string("II*\0", 4), std::string("\xFF\xD8\xFF"), std::string("\x89PNG\r\n\x1A\n"),
          std::string("\xFF\x4F\xFF\x51"), std::string("BM"), std::string("GIF89a"), std::string("%PDF-1.4")})
    {
        std::vector<std::uint8_t> file(magic.begin(), magic.end());
        file.insert(file.end(), noise.begin(), noise.end());
        fixtures::writeFile(dir.file("noise"), file);
        const int code = readAll(dir.file("noise"));
        EXPECT_TRUE(code == WsxException::BadImageFile || code == WsxException::InvalidArgument) << code;
    }
}

TEST(MalformedFiles, OversizedImagesAreRefusedBeforeDecoding)
{
    fixtures::TempDir dir;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;

    // PNG whose header declares 100000 x 100000 pixels, with a correct CRC.
    std::vector<std::uint8_t> png = validFile(dir, FileTypePng);
    put32be(png, 16, 100000);
    put32be(png, 20, 100000);
    put32be(png, 29, crc32Of(&png[12], 17));
    files.emplace_back("PNG 100000 x 100000", png);
    // PNG of 20000 x 20000: each side within the limit, the area not.
    put32be(png, 16, 20000);
    put32be(png, 20, 20000);
    put32be(png, 29, crc32Of(&png[12], 17));
    files.emplace_back("PNG 20000 x 20000", png);

    // BMP with a huge, an INT_MIN and an offset outside the file.
    std::vector<std::uint8_t> bmp = validFile(dir, FileTypeBmp);
    std::vector<std::uint8_t> tall = bmp;
    put32le(tall, 22, 0x7FFFFFFF);
    files.emplace_back("BMP height 2^31 - 1", tall);
    std::vector<std::uint8_t> negative = bmp;
    put32le(negative, 22, 0x80000000u);
    files.emplace_back("BMP height INT_MIN", negative);
    std::vector<std::uint8_t> offset = bmp;
    put32le(offset, 10, 0x7FFFFFF0);
    files.emplace_back("BMP data offset outside", offset);

    // GIF with a logical screen of 65535 x 65535.
    std::vector<std::uint8_t> gif = validFile(dir, FileTypeGif);
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
    files.emplace_back("GIF screen 65535 x 65535", gif);

    // JPEG whose frame header declares 60000 x 60000.
    std::vector<std::uint8_t> jpeg = validFile(dir, FileTypeJpeg);
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2))
        {
            jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
            break;
        }
    files.emplace_back("JPEG 60000 x 60000", jpeg);

    // TIFF whose first directory declares a width of 2^31.
    std::vector<std::uint8_t> tiff = validFile(dir, FileTypeTiff);
    const std::uint32_t ifd = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (std::uint32_t(tiff[7]) << 24);
    const unsigned entries = tiff[ifd] | (tiff[ifd + 1] << 8);
    for (unsigned e = 0; e < entries; ++e)
    {
        const std::size_t at = ifd + 2 + 12 * e;
        if ((tiff[at] | (tiff[at + 1] << 8)) == 256) // ImageWidth
        {
            tiff[at + 2] = 4; // LONG
            put32le(tiff, at + 8, 0x80000000u);
        }
    }
    files.emplace_back("TIFF width 2^31", tiff);

    // JPEG 2000 codestream whose SIZ declares 2^30 x 2^30.
    std::vector<std::uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00};
    for (std::uint32_t v : {0x40000000u, 0x40000000u, 0u, 0u, 0x40000000u, 0x40000000u, 0u, 0u})
        for (int i = 0; i < 4; ++i)
            j2k.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
    j2k.insert(j2k.end(), {0x00, 0x01, 0x07, 0x01, 0x01, 0xFF, 0x90, 0x00, 0x0A, 0, 0, 0, 0, 0, 1, 0xFF, 0xD9});
    files.emplace_back("J2K 2^30 x 2^30", j2k);

    for (const auto& [name, bytes] : files)
    {
        fixtures::writeFile(dir.file("big"), bytes);
        const int code = readAll(dir.file("big"));
        EXPECT_TRUE(code == WsxException::InvalidArgument || code == WsxException::BadImageFile)
            << name << " gave " << code;
    }
}

TEST(MalformedFiles, DamagedJpegDataIsLoggedNotPrinted)
{
    // A stray restart marker in the middle of ImageMagick's scan data:
    // libjpeg warns "Corrupt JPEG data: premature end of data segment" and
    // decodes around it.
    fixtures::TempDir dir;
    int status = 0;
    fixtures::run("convert -size 200x150 gradient:red-blue " + dir.file("good.jpg"), status);
    ASSERT_EQ(status, 0);
    std::vector<std::uint8_t> bytes = fixtures::readFile(dir.file("good.jpg"));
    std::size_t scan = 0;
    while (scan + 1 < bytes.size() && !(bytes[scan] == 0xFF && bytes[scan + 1] == 0xDA))
        ++scan;
    ASSERT_LT(scan + 1, bytes.size());
    const std::size_t middle = scan + (bytes.size() - scan) / 2;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(middle), {0xFF, 0xD4});
    fixtures::writeFile(dir.file("damaged.jpg"), bytes);

    const auto scenario = [&] {
        Tracer& tracer = Tracer::getInstance();
        tracer.setEnabled(true);
        tracer.setMinimumSeverityLevel(Tracer::warning);
        tracer.setLogOutputConsole();
        // Standard error into a file of its own (the death test holds the
        // test framework's capture of it).
        std::fflush(stderr);
        const int errors = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errors, 2);
        testing::internal::CaptureStdout();
        const int code = readAll(dir.file("damaged.jpg"));
        const std::string logged = testing::internal::GetCapturedStdout();
        std::fflush(stderr);
        const std::string printed = ::readFile(dir.file("stderr"));
        const bool once = logged.find("Corrupt JPEG data") != std::string::npos &&
                          logged.find("Corrupt JPEG data") == logged.rfind("Corrupt JPEG data") &&
                          logged.find("damaged.jpg") != std::string::npos;
        std::exit(code == 0 && once && printed.find("JPEG") == std::string::npos ? 0 : 1);
    };
    EXPECT_EXIT(scenario(), testing::ExitedWithCode(0), "");
}
