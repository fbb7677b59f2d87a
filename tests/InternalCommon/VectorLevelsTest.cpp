// The loops built in vector forms beside their plain ones give at every
// vector level the processor has what they give plain: the cut of a row
// into bar edges (AVX2, and SSE2 for its search of large differences), the
// bilinear sampling of frame rows and the bars' direction of a frame, the
// page walk for bar-like regions, the base64 decoding of an import and the
// search for the plain runs of a JSON string. Each runs the same rows,
// frames, texts and pages plain and at the level tested, the inputs placing
// their edges, specials and ends at every place about the vector blocks, so
// that the blocks themselves run and not only the tails after them; two
// whole pages go through the barcode filter both ways.
//
// A level the processor lacks is skipped, saying so.
#include "InternalCommon/ProcessorFeatures.h"
#include "WsxImaging/BarcodeEngines/BarFrame.h"
#include "WsxImaging/BarcodeEngines/BarRegions.h"
#include "WsxImaging/BarcodeEngines/BarRuns.h"
#include "WsxService/ImportBodyReader.h"
#include "WsxService/Tasks/DataUrlDecoder.h"
#include "tests/support/BarcodePages.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace wsximaging::barcode;
using wsxcommunication::ImportBodyReader;

// The level's name in GoogleTest's messages.
void PrintTo(VectorLevel level, std::ostream* out)
{
    *out << vectorLevelName(level);
}

namespace
{
class VectorLevels : public ::testing::TestWithParam<VectorLevel>
{
protected:
    void SetUp() override
    {
        m_Before = vectorLevel();
        if (GetParam() > processorVectorLevel())
            GTEST_SKIP() << "the processor (or the build) has no " << vectorLevelName(GetParam()) << "; it has "
                         << vectorLevelName(processorVectorLevel());
    }
    void TearDown() override { setVectorLevel(m_Before); }

    // What `run` gives plain and at the level tested.
    template <typename Run>
    auto bothWays(const Run& run) -> std::pair<decltype(run()), decltype(run())>
    {
        EXPECT_EQ(setVectorLevel(VectorLevel::Plain), VectorLevel::Plain);
        auto plain = run();
        EXPECT_EQ(setVectorLevel(GetParam()), GetParam());
        auto vector = run();
        return {std::move(plain), std::move(vector)};
    }

private:
    VectorLevel m_Before = VectorLevel::Plain;
};

// Lengths about the blocks of 8, 16 and 32 and their tails, and long rows.
const std::vector<std::size_t> kLengths = {0,  1,  2,  3,  7,  8,  9,  15, 16,  17,  18,   31,   32,  33,
                                           34, 47, 48, 49, 63, 64, 65, 66, 100, 257, 1000, 1031, 4099};

// Grey rows of `length` pixels of several kinds.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> greyRows(std::size_t length, std::mt19937& random)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows;
    auto add = [&](const std::string& name, const std::function<std::uint8_t(std::size_t)>& value) {
        std::vector<std::uint8_t> row(length);
        for (std::size_t i = 0; i < length; ++i)
            row[i] = value(i);
        rows.emplace_back(name, std::move(row));
    };
    add("random", [&](std::size_t) { return std::uint8_t(random()); });
    add("all 0", [](std::size_t) { return std::uint8_t(0); });
    add("all 255", [](std::size_t) { return std::uint8_t(255); });
    add("alternating", [](std::size_t i) { return std::uint8_t(i % 2 ? 255 : 0); });
    // Bars and spaces of widths 1 to 33 in turn, so that their edges fall at
    // every place of a block of 16 and 32.
    std::vector<std::uint8_t> bars(length);
    for (std::size_t i = 0, width = 1, dark = 0; i < length; ++width, dark ^= 1)
        for (std::size_t k = 0; k < (width - 1) % 33 + 1 && i < length; ++k, ++i)
            bars[i] = dark ? 25 : 230;
    rows.emplace_back("bars", bars);
    // The same bars blurred by a ramp of two pixels, with a little noise:
    // extremes of equal neighbours and parabolas to place.
    add("soft bars", [&](std::size_t i) {
        const int before = i > 0 ? bars[i - 1] : bars[i];
        return std::uint8_t(std::clamp((before + bars[i]) / 2 + int(random() % 7) - 3, 0, 255));
    });
    // Ramps of one slope falling and rising (runs of equal differences: ties
    // in the search for extremes), their ends at every place of a block.
    add("falling ramps", [](std::size_t i) { return std::uint8_t(250 - (i % 13) * 18); });
    add("rising ramps", [](std::size_t i) { return std::uint8_t(10 + (i % 11) * 21); });
    return rows;
}

std::vector<float> edges(const BarRuns& runs)
{
    std::vector<float> all{runs.length()};
    for (std::size_t k = 0; k < runs.barCount(); ++k)
        all.push_back(runs.barStart(k)), all.push_back(runs.barEnd(k));
    return all;
}

std::string describe(const std::vector<BarRegion>& regions)
{
    std::ostringstream text;
    for (const BarRegion& r : regions)
    {
        text << r.x << "," << r.y << " " << r.width << "x" << r.height << (r.barsUpright ? " upright:" : " lying:");
        for (const BarRegion::Tile& t : r.tiles)
            text << " " << t.x << "," << t.y;
        text << "\n";
    }
    return text.str();
}

// A grey page of `width` x `height` with bars `barWidth` wide turned by
// `degrees` in the box [x0, x1) x [y0, y1) on light noisy paper.
GrayImage barPage(int width, int height, double degrees, double barWidth, int x0, int y0, int x1, int y1,
                  std::mt19937& random)
{
    GrayImage page(width, height);
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const bool inBox = x >= x0 && x < x1 && y >= y0 && y < y1;
            const double across = (x * c + y * s) / barWidth;
            const bool dark = inBox && int(std::floor(across)) % 2 == 0;
            page.row(y)[x] = std::uint8_t((dark ? 30 : 220) + int(random() % 9) - 4);
        }
    return page;
}
} // namespace

TEST_P(VectorLevels, RowCutsIntoEdges)
{
    std::mt19937 random(3);
    for (std::size_t length : kLengths)
        for (const auto& [kind, row] : greyRows(length, random))
            // Odd places in memory: rows starting at every byte of a word.
            for (std::size_t offset : {0, 1, 3, 7})
            {
                std::vector<std::uint8_t> placed(offset, 99);
                placed.insert(placed.end(), row.begin(), row.end());
                const std::uint8_t* bytes = placed.data() + offset;
                // The same grey values as floats, and with fractions added.
                std::vector<float> profile(bytes, bytes + length), fractional(length);
                for (std::size_t i = 0; i < length; ++i)
                    fractional[i] = float(bytes[i]) + float(random() % 100) / 100.0f;
                for (float minStep : {0.0f, 8.0f, 40.0f})
                {
                    SCOPED_TRACE(kind + ", " + std::to_string(length) + " pixels at offset " + std::to_string(offset) +
                                 ", least step " + std::to_string(minStep));
                    const auto [plainRow, vectorRow] =
                        bothWays([&] { return edges(BarRuns::fromRow(bytes, length, minStep)); });
                    ASSERT_EQ(plainRow, vectorRow);
                    for (const std::vector<float>* values : {&profile, &fractional})
                    {
                        const auto [plainProfile, vectorProfile] =
                            bothWays([&] { return edges(BarRuns::fromProfile(values->data(), length, minStep)); });
                        ASSERT_EQ(plainProfile, vectorProfile);
                    }
                }
            }
}

TEST_P(VectorLevels, BilinearSamplingOfRows)
{
    // Random grey with patches of one value (paper, the inside of bars), on
    // a page wide enough for rows of a few stretches.
    constexpr std::size_t kWidth = 2200, kHeight = 90;
    std::mt19937 random(7);
    std::vector<std::uint8_t> page(kWidth * kHeight);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = (i / 11) % 3 == 0 ? std::uint8_t(240) : std::uint8_t(random());
    const struct
    {
        double ux, uy;
    } directions[] = {{1, 0},        {0, 1},  {0.9997, 0.0227}, {0.9997, -0.0227}, {-0.95, 0.31},
                      {0.31, -0.95}, {-1, 0}, {0.7071, 0.7071}, {0.5, 0.0001},     {-0.9999, 0.0141}};
    std::uniform_real_distribution<double> fraction(0, 1);
    for (const auto& d : directions)
        for (std::size_t count : kLengths)
        {
            // A start with fractional coordinates whose points all stay in
            // [1, size - 3].
            const double reachX = d.ux * double(count), reachY = d.uy * double(count);
            if (std::fabs(reachX) > kWidth - 5 || std::fabs(reachY) > kHeight - 5)
                continue;
            const double x0 = (reachX >= 0 ? 1.0 : 1 - reachX) + fraction(random) * (kWidth - 5 - std::fabs(reachX));
            const double y0 = (reachY >= 0 ? 1.0 : 1 - reachY) + fraction(random) * (kHeight - 5 - std::fabs(reachY));
            SCOPED_TRACE(std::to_string(count) + " points from " + std::to_string(x0) + "," + std::to_string(y0) +
                         " by " + std::to_string(d.ux) + "," + std::to_string(d.uy));
            const auto [plain, vector] = bothWays([&] {
                std::vector<std::uint8_t> out(count);
                sampleFixedPoint(page.data(), kWidth, std::llround(x0 * 65536), std::llround(y0 * 65536),
                                 std::llround(d.ux * 65536), std::llround(d.uy * 65536), int(count), out.data());
                return out;
            });
            ASSERT_EQ(plain, vector);
        }
}

TEST_P(VectorLevels, FramesMeasuredAndSampled)
{
    // Bar regions turned by small and large angles, some against the page's
    // edges so that their frames' margins lie partly outside the page: the
    // frame (from the bars' direction, summed tile by tile) and every pixel
    // sampled from it, white outside.
    std::mt19937 random(13);
    const struct
    {
        int width, height;
        double degrees, barWidth;
        int x0, y0, x1, y1;
    } pages[] = {
        {400, 300, 0, 3, 100, 80, 300, 200},   {400, 300, 3, 2.5, 0, 0, 220, 150},
        {401, 299, 11, 4, 150, 100, 401, 299}, {333, 517, 87, 3.5, 20, 200, 300, 517},
        {640, 200, 45, 5, 0, 20, 640, 180},    {257, 129, -7, 2, 10, 10, 250, 120},
    };
    std::size_t frames = 0;
    for (const auto& p : pages)
    {
        SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + " turned " + std::to_string(p.degrees));
        const GrayImage page = barPage(p.width, p.height, p.degrees, p.barWidth, p.x0, p.y0, p.x1, p.y1, random);
        const std::vector<BarRegion> regions = findBarRegions(page.view());
        for (const BarRegion& region : regions)
        {
            const auto [plain, vector] = bothWays([&] {
                std::ostringstream text;
                text.precision(17);
                const std::optional<BarFrame> frame = BarFrame::measure(page.view(), region, 300);
                if (!frame)
                    return std::string("no frame");
                const PagePoint origin = frame->toPage(0, 0), far = frame->toPage(frame->width(), frame->height());
                text << frame->width() << "x" << frame->height() << " from " << origin.x << "," << origin.y << " to "
                     << far.x << "," << far.y << "\n";
                const GrayImage pixels = frame->sample(page.view());
                for (int y = 0; y < pixels.height(); ++y)
                    text.write(reinterpret_cast<const char*>(pixels.view().row(std::size_t(y))), pixels.width());
                return text.str();
            });
            frames += plain != "no frame";
            ASSERT_EQ(plain, vector);
        }
    }
    EXPECT_GE(frames, 4u) << "too few frames measured to compare";
}

TEST_P(VectorLevels, RegionWalk)
{
    std::mt19937 random(17);
    std::size_t regions = 0;
    for (int width : {32, 33, 47, 63, 64, 65, 100, 257, 1031})
        for (int height : {32, 45, 130})
            for (const char* kind : {"random", "all 0", "all 255", "alternating columns", "bars", "lying bars"})
            {
                GrayImage page(width, height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                    {
                        const std::string k = kind;
                        const int value = k == "random"                ? int(random() % 256)
                                          : k == "all 0"               ? 0
                                          : k == "all 255"             ? 255
                                          : k == "alternating columns" ? (x % 2 ? 255 : 0)
                                          : k == "bars"                ? ((x * 7 / 10 + y / 40) % 3 ? 220 : 20)
                                                                       : ((y * 7 / 10 + x / 40) % 3 ? 220 : 20);
                        page.row(y)[x] = std::uint8_t(value);
                    }
                SCOPED_TRACE(std::string(kind) + " " + std::to_string(width) + "x" + std::to_string(height));
                const auto [plain, vector] = bothWays([&] { return describe(findBarRegions(page.view())); });
                regions += !plain.empty();
                ASSERT_EQ(plain, vector);
            }
    EXPECT_GE(regions, 10u) << "too few pages with regions to compare";
}

TEST_P(VectorLevels, Base64Decoding)
{
    std::mt19937 random(19);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Characters that end a block's plain run: padding, white space, bytes
    // outside the alphabet next to its ranges, and bytes above 127.
    const std::vector<char> specials = {'=', ' ', '\n', '\r', '\t',   '-',    '_',    '.', '@',
                                        '[', '`', '{',  ':',  '\x7F', '\x80', '\xFF', '\0'};
    TempDir folder;
    const std::string output = folder.file("out");
    auto decode = [&](const std::string& text, std::size_t piece) {
        try
        {
            DataUrlDecoder decoder(output);
            for (std::size_t at = 0; at < text.size(); at += piece)
                decoder.append(text.data() + at, std::min(piece, text.size() - at));
            decoder.finish();
            return "decoded " + readFile(output);
        }
        catch (const std::exception& e)
        {
            return std::string("thrown ") + e.what();
        }
    };
    std::string body(200, 'A');
    for (char& c : body)
        c = alphabet[random() % 64];
    std::size_t decoded = 0;
    for (const std::string header : {"", "data:image/png;base64,", "data:x;base64,"})
        for (std::size_t length : {0, 4, 28, 32, 36, 60, 64, 68, 96, 128, 200})
            for (const std::string end : {"", "A===", "AB==", "ABC=", "AB", "A"})
            {
                const std::string text = header + body.substr(0, length) + end;
                for (std::size_t piece : {std::size_t(1000), std::size_t(7), std::size_t(33)})
                {
                    SCOPED_TRACE("\"" + text + "\" in pieces of " + std::to_string(piece));
                    const auto [plain, vector] = bothWays([&] { return decode(text, piece); });
                    decoded += plain.rfind("decoded", 0) == 0;
                    ASSERT_EQ(plain, vector);
                }
            }
    // A special at every place of two blocks of 32 characters after the
    // marker, in a text long enough for blocks before and after it.
    const std::string plainText = "data:x;base64," + std::string(body.begin(), body.begin() + 160);
    for (char special : specials)
        for (std::size_t place = 0; place < 64; ++place)
        {
            std::string text = plainText;
            text[14 + place] = special;
            SCOPED_TRACE("byte " + std::to_string(int(static_cast<unsigned char>(special))) + " at " +
                         std::to_string(place));
            const auto [plain, vector] = bothWays([&] { return decode(text, 1000); });
            ASSERT_EQ(plain, vector);
        }
    EXPECT_GE(decoded, 50u) << "too few texts decoded to compare";
}

TEST_P(VectorLevels, JsonStringPlainRuns)
{
    struct Read
    {
        std::vector<std::string> pieces;
        bool pageSplitting = false;
        std::string error;
        bool operator==(const Read& other) const
        {
            return pieces == other.pieces && pageSplitting == other.pageSplitting && error == other.error;
        }
    };
    auto readInPlace = [](const std::string& body) {
        Read read;
        try
        {
            read.pageSplitting =
                ImportBodyReader::read(std::string_view(body), [&](const char* text, std::size_t size) {
                    read.pieces.emplace_back(text, size);
                });
        }
        catch (const std::exception& e)
        {
            read.error = e.what();
        }
        return read;
    };
    auto readStreamed = [](const std::string& body, std::size_t piece) {
        Read read;
        std::size_t at = 0;
        const ImportBodyReader::Source source = [&](char* buffer, std::size_t capacity) {
            const std::size_t size = std::min({piece, capacity, body.size() - at});
            std::copy_n(body.data() + at, size, buffer);
            at += size;
            return size;
        };
        try
        {
            read.pageSplitting = ImportBodyReader::read(
                source, [&](const char* text, std::size_t size) { read.pieces.emplace_back(text, size); });
        }
        catch (const std::exception& e)
        {
            read.error = e.what();
        }
        return read;
    };
    auto expectSame = [&](const std::string& text) {
        const std::string body = "{\"FileData\": \"" + text + "\", \"PageSplitting\": true}";
        SCOPED_TRACE(body);
        const auto [plain, vector] = bothWays([&] { return readInPlace(body); });
        EXPECT_TRUE(plain == vector) << (plain.error.empty() ? std::to_string(plain.pieces.size()) + " pieces"
                                                             : plain.error);
        const auto [plainStreamed, vectorStreamed] = bothWays([&] { return readStreamed(body, 45); });
        EXPECT_TRUE(plainStreamed == vectorStreamed);
        return !plain.error.empty();
    };
    std::mt19937 random(23);
    // Printable ASCII without quotes and backslashes.
    std::string run(200, 'a');
    for (char& c : run)
    {
        c = char('!' + random() % 90);
        if (c == '"' || c == '\\')
            c = 'q';
    }
    for (std::size_t length : kLengths)
        if (length <= run.size())
            expectSame(run.substr(0, length));
    // A special at every place of two blocks of 32 characters: escapes,
    // quotes (an escaped one, and one ending the string early), control
    // bytes and bytes about them, UTF-8.
    const std::vector<std::string> specials = {"\\\"", "\\\\",     "\\n",          "\\u00e9", "\\/",
                                               "\"",   "\x01",     "\x1F",         "\t",      " ",
                                               "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xFF",    std::string(1, '\0')};
    std::size_t refused = 0;
    for (const std::string& special : specials)
        for (std::size_t place = 0; place < 64; ++place)
        {
            std::string text = run.substr(0, 150);
            text.replace(place, special.size(), special);
            // The same special again a block later, and at the end.
            text.insert(std::min(text.size(), place + 37), special);
            refused += expectSame(text + special);
        }
    EXPECT_GT(refused, 0u) << "no text refused: the errors were not compared";
}

TEST_P(VectorLevels, WholePagesReadTheSame)
{
    // Our own readers on a page of their symbols drawn slanted (frames
    // sampled bilinearly), scanned with blur, noise and JPEG; and a real
    // scan of a patch sheet turned by about 15 degrees.
    const std::string ownTypes = "7,8,16,30,33,36,39,41,42,43";
    TempDir dir;
    const struct
    {
        std::string set;
        int dpi, turn;
        const char* damage;
        std::size_t least; // symbols at least read
    } pages[] = {
        {"own", 200, 7, "gain=2,blur=0.8,noise=12,jpeg=40", 3},
        {WSX_SOURCE_DIR "/tests/realpages/skewed-patch-sheet.png", 300, 0, "none", 1},
    };
    for (const auto& p : pages)
    {
        SCOPED_TRACE(p.set);
        const barcodepages::Page page = barcodepages::draw(p.set, p.dpi, p.turn, p.damage, dir);
        const auto [plain, vector] = bothWays([&] {
            std::string text;
            for (const barcodepages::Symbol& s : barcodepages::read(page, ownTypes))
                text += barcodepages::describe(s) + "\n";
            return text;
        });
        EXPECT_GE(std::count(plain.begin(), plain.end(), '\n'), std::ptrdiff_t(p.least)) << plain;
        EXPECT_EQ(plain, vector);
    }
}

TEST(VectorLevelSwitch, EnvironmentAndSetterLowerTheLevelNeverRaiseIt)
{
    const VectorLevel best = processorVectorLevel(), before = vectorLevel();
    const char* kept = std::getenv("WSX_VECTOR_LEVEL");
    const std::string keptValue = kept ? kept : "";
    auto atMost = [best](VectorLevel level) { return level < best ? level : best; };
    // The variable is read at the first use: each case starts the level afresh.
    const struct
    {
        const char* value; // nullptr: not set
        VectorLevel expected;
    } cases[] = {
        {nullptr, best},
        {"plain", VectorLevel::Plain},
        {"sse2", atMost(VectorLevel::Sse2)},
        {"avx2", best},
        {"", best},
        {"PLAIN", best}, // names are lower case; anything else is ignored
        {"avx512", best},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        if (c.value)
            ::setenv("WSX_VECTOR_LEVEL", c.value, 1);
        else
            ::unsetenv("WSX_VECTOR_LEVEL");
        vectorlevel_detail::g_Level.store(vectorlevel_detail::kUnset);
        EXPECT_EQ(vectorLevel(), c.expected);
        EXPECT_EQ(vectorLevel(), c.expected) << "the second use";
    }
    if (kept)
        ::setenv("WSX_VECTOR_LEVEL", keptValue.c_str(), 1);
    else
        ::unsetenv("WSX_VECTOR_LEVEL");
    // The setter takes the level or the processor's best, whichever is lower.
    for (VectorLevel level : {VectorLevel::Plain, VectorLevel::Sse2, VectorLevel::Avx2})
    {
        EXPECT_EQ(setVectorLevel(level), atMost(level));
        EXPECT_EQ(vectorLevel(), atMost(level));
    }
    setVectorLevel(before);
}

INSTANTIATE_TEST_SUITE_P(, VectorLevels, ::testing::Values(VectorLevel::Sse2, VectorLevel::Avx2),
                         [](const ::testing::TestParamInfo<VectorLevel>& info) {
                             return std::string(vectorLevelName(info.param));
                         });
