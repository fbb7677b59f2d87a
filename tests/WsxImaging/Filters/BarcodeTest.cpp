// The barcode filter on generated pages: every symbol with its text, type and
// place, symbology limits, orientation, inverted pages, the JSON layout and
// the engine framework.
#include "tests/WsxImaging/Filters/BarcodePage.h"
#include "InternalCommon/WsxException.h"
#include "tests/WsxImaging/Filters/TestImages.h"
#include "WsxImaging/BarcodeEngines/BarcodeEngineFactory.h"
#include "WsxImaging/BarcodeEngines/CompositeBarcodeEngine.h"
#include "WsxImaging/BarcodeEngines/WsxBarcodeEngine.h"
#include "WsxImaging/BarcodeEngines/ZxingBarcodeEngine.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/CGImageEx.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

using namespace wsximaging;
using namespace wsximaging::barcode;
using namespace testimages;

namespace
{
struct Parsed
{
    int type, posX, posY, width, height, orientation;
    std::string text;
};

// Reads the filter's result text back with Boost's JSON parser.
std::vector<Parsed> parse(const std::string& json)
{
    std::istringstream in("{\"r\": " + json + "}");
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    std::vector<Parsed> all;
    for (const auto& item : tree.get_child("r"))
    {
        const auto& o = item.second;
        all.push_back({o.get<int>("Type"), o.get<int>("PosX"), o.get<int>("PosY"), o.get<int>("Width"),
                       o.get<int>("Height"), o.get<int>("Orientation"), o.get<std::string>("Text")});
    }
    return all;
}

std::string runFilter(const std::shared_ptr<WsxImage>& page, const WsxImageFilter::Settings& settings)
{
    WsxImageFilter::Results results;
    BarcodeDetectionImageFilter filter("barcodes", settings);
    EXPECT_EQ(filter.run(page, results), page);
    EXPECT_EQ(results.size(), 1u);
    return results["barcodes"];
}

class BarcodeA4 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Page = new BarcodePage(BarcodePage::a4());
        s_Image = new std::shared_ptr<WsxImage>(image(s_Page->bitmap()));
    }
    static void TearDownTestSuite()
    {
        delete s_Image;
        delete s_Page;
    }
    static BarcodePage* s_Page;
    static std::shared_ptr<WsxImage>* s_Image;
};
BarcodePage* BarcodeA4::s_Page = nullptr;
std::shared_ptr<WsxImage>* BarcodeA4::s_Image = nullptr;
} // namespace

TEST_F(BarcodeA4, EverySymbolWithTextTypeAndPlace)
{
    const std::string json = runFilter(*s_Image, {});
    const std::vector<Parsed> found = parse(json);
    ASSERT_EQ(found.size(), s_Page->symbols().size()) << json;
    for (const PlacedSymbol& placed : s_Page->symbols())
    {
        const auto it =
            std::find_if(found.begin(), found.end(), [&](const Parsed& p) { return p.text == placed.text; });
        ASSERT_NE(it, found.end()) << placed.text << "\n" << json;
        EXPECT_EQ(it->type, placed.type) << placed.text;
        EXPECT_EQ(it->orientation, 1) << placed.text;
        // Linear symbols are placed by the rows their reader scanned.
        EXPECT_NEAR(it->posX, placed.x, 2) << placed.text;
        EXPECT_NEAR(it->posY, placed.y, 8) << placed.text;
        EXPECT_NEAR(it->width, placed.width, 3) << placed.text;
        EXPECT_NEAR(it->height, placed.height, 12) << placed.text;
    }
    // Sorted top to bottom, then left to right.
    for (std::size_t i = 1; i < found.size(); ++i)
    {
        EXPECT_TRUE(found[i - 1].posY < found[i].posY ||
                    (found[i - 1].posY == found[i].posY && found[i - 1].posX <= found[i].posX));
    }
    // The layout: objects joined by ", " each closed by a line break.
    EXPECT_TRUE(std::regex_match(json, std::regex("\\[\\{\\n    \"Type\": 15,\\n    \"Text\": \"WSX-0001-HEADER\",\\n"
                                                  "    \"PosX\": \\d+,\\n[^]*\\}\\n, \\{[^]*\\}\\n\\]")))
        << json;
}

TEST_F(BarcodeA4, SymbologiesLimitTheResult)
{
    struct Case
    {
        std::string symbologies;
        std::vector<int> types;
    } cases[] = {
        {"15", {15}},
        {"15,99", {15}},
        {"38,37", {37, 38}},
        {"2,40", {2, 40}},
        {"99", {}},
        {"7,16,41", {}}, // symbologies no engine reads
        {"0", {}},
        {"32", {}}, // the Code 128 symbol carries no GS1 data
        {"-1,15", {2, 15, 31, 37, 38, 40}},
    };
    for (const Case& c : cases)
    {
        const std::string json = runFilter(*s_Image, {{"Symbologies", c.symbologies}});
        std::vector<int> types;
        for (const Parsed& p : parse(json))
            types.push_back(p.type);
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, c.types) << c.symbologies << ": " << json;
        if (c.types.empty())
        {
            EXPECT_EQ(json, "[]");
        }
    }
}

TEST(Barcodes, OrientationFollowsQuarterTurns)
{
    BarcodePage page(700, 700);
    page.place(ZXing::BarcodeFormat::Code128, "TURN-128", 15, 100, 100, 3, 90);
    page.place(ZXing::BarcodeFormat::QRCode, "TURN-QR", 40, 300, 350, 6);
    // Clockwise quarter turn (code 1) reads as +90 degrees, 2.
    const std::pair<int, int> turns[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
    for (const auto& [code, orientation] : turns)
    {
        const auto turned = image(CGImageEx::Transform(page.bitmap(), nullptr, code, 0, 0));
        const std::vector<Parsed> found = parse(runFilter(turned, {}));
        ASSERT_EQ(found.size(), 2u) << code;
        for (const Parsed& p : found)
        {
            EXPECT_EQ(p.orientation, orientation) << p.text << " code " << code;
        }
    }
}

TEST(Barcodes, OneLinearSymbolPrintedTwiceIsReadTwiceInPlace)
{
    // ZXing 1.4 alone aborts the process on such a page.
    using F = ZXing::BarcodeFormat;
    BarcodePage page(1400, 900);
    page.place(F::Code128, "TWIN-128", 15, 100, 100, 3, 90);
    page.place(F::Code128, "TWIN-128", 15, 800, 100, 3, 90); // beside it
    page.place(F::Code128, "TWIN-128", 15, 100, 300, 3, 90); // below it
    page.place(F::EAN13, "9780201379624", 2, 100, 550, 3, 150);
    page.place(F::EAN13, "9780201379624", 2, 800, 600, 3, 150);
    const std::vector<Parsed> found = parse(runFilter(image(page.bitmap()), {}));
    ASSERT_EQ(found.size(), page.symbols().size());
    for (const PlacedSymbol& placed : page.symbols())
    {
        const bool read = std::any_of(found.begin(), found.end(), [&](const Parsed& p) {
            return p.text == placed.text && p.type == placed.type && std::abs(p.posX - placed.x) <= 2 &&
                   std::abs(p.posY - placed.y) <= 8 && std::abs(p.height - placed.height) <= 12;
        });
        EXPECT_TRUE(read) << placed.text << " at " << placed.x << "," << placed.y;
    }
}

TEST(Barcodes, DarkPagesAreReadInverted)
{
    BarcodePage page(500, 400);
    page.place(ZXing::BarcodeFormat::QRCode, "WHITE-ON-BLACK", 40, 150, 100, 6);
    const auto bitmap = page.bitmap();
    auto inverted = std::make_shared<platform::PixelBuffer>(bitmap->copyData());
    for (auto& v : *inverted)
        v = std::uint8_t(255 - v);
    const auto dark = image(platform::Bitmap::create(500, 400, platform::PixelFormat::Gray8, 500, inverted));
    const std::vector<Parsed> found = parse(runFilter(dark, {}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, "WHITE-ON-BLACK");
    // A blank page and a colour page without symbols give an empty list.
    EXPECT_EQ(runFilter(image(rgbx(300, 200, [](int, int) { return Rgb{240, 240, 240}; })), {}), "[]");
}

TEST(LargePages, EverySymbolOnAnA3PageAt600DpiIsRead)
{
    // 7016 x 9921 pixels (69.6 million): above what the ZXing engine reads
    // whole. What a large page holds, each once lost there:
    // - grain over the top third with twelve small QR Codes in it (grain in
    //   every block of a page once used up what the page might read sharp);
    // - a band of text-like print with a Code 128 in a gap of it, across the
    //   old tiles' seams (in a large area of print the tiles now overlap by
    //   1024 pixels);
    // - on white paper a Code 128 of 4-pixel modules across the old seams
    //   (x 1300), an EAN-13 and a Data Matrix, and Code 39, Code 93 and
    //   Codabar with the 10-pixel modules of 10 mil at 1000 dpi, 1400 to
    //   2100 pixels long, more than any tile's overlap (each stands in an
    //   area of its own, read whole), and a faint Code 128.
    using F = ZXing::BarcodeFormat;
    BarcodePage page(7016, 9921);
    page.grain(0, 0, 7016, 3300, 200, 40);
    for (int i = 0; i < 12; ++i)
        page.place(F::QRCode, "GRAIN QR " + std::to_string(i), 40, 400 + (i % 4) * 1700, 300 + (i / 4) * 1000,
                   3 + i % 2);
    page.text(300, 3450, 6400, 60);
    page.fill(2950, 4450, 1100, 400);
    page.place(F::Code128, "IN-PRINT-128-0042", 15, 3050, 4550, 4, 200);
    page.place(F::Code128, "SEAM-CODE128-0042", 15, 1300, 6700, 4, 200);
    page.place(F::EAN13, "9780201379624", 2, 4200, 6700, 3, 200);
    page.place(F::DataMatrix, "DM-LARGE-9", 38, 6300, 6700, 4);
    page.place(F::Code39, "CODE39-LONG-01", 3, 400, 7300, 10, 300);
    page.place(F::Code93, "CODE93 LONG 02", 14, 3000, 7900, 10, 300);
    page.place(F::Codabar, "A123456789012B", 12, 400, 8500, 10, 300);
    page.readsAs("123456789012");
    // Faint print, 40 grey levels under the paper.
    page.place(F::Code128, "FAINT-128-0042", 15, 4200, 8600, 4, 200);
    const PlacedSymbol& faint = page.symbols().back();
    page.lighten(faint.x, faint.y, faint.width, faint.height, 215);
    ZxingBarcodeEngine engine;
    engine.setRequiredSymbologies({BarcodeTypeAll});
    const BarcodeInfos found = engine.readBarcodes(image(page.bitmap()));
    EXPECT_EQ(found.size(), page.symbols().size());
    for (const PlacedSymbol& placed : page.symbols())
    {
        const auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f->text == placed.text; });
        if (it == found.end())
        {
            ADD_FAILURE() << "not read: " << placed.text;
            continue;
        }
        EXPECT_EQ((*it)->type, placed.type) << placed.text;
        EXPECT_NEAR((*it)->posX, placed.x, 2) << placed.text;
        EXPECT_NEAR((*it)->posY, placed.y, 8) << placed.text;
    }
}

TEST(Barcodes, JsonTextIsEscapedLikeBoostAndNeverTurnsIntoNumbers)
{
    BarcodeInfo info;
    info.type = BarcodeTypeCode128;
    info.posX = 12, info.posY = 34, info.width = 560, info.height = 78, info.orientation = 2;
    for (const std::string& text : {std::string("A1"), std::string("say \"hi\" \\ a/b"),
                                    std::string("01234\x1D"
                                                "10ABC\t\n\x7F"),
                                    std::string("#PosX")})
    {
        info.text = text;
        // The layout Boost writes, with the numbers put in unquoted.
        boost::property_tree::ptree tree;
        tree.put("Type", "15");
        tree.put("Text", text);
        tree.put("PosX", "12");
        tree.put("PosY", "34");
        tree.put("Width", "560");
        tree.put("Height", "78");
        tree.put("Orientation", "2");
        std::ostringstream out;
        boost::property_tree::write_json(out, tree);
        std::string expected = out.str();
        for (const char* key : {"Type", "PosX", "PosY", "Width", "Height", "Orientation"})
        {
            const std::string value = tree.get<std::string>(key);
            boost::replace_first(expected, "\"" + std::string(key) + "\": \"" + value + "\"",
                                 "\"" + std::string(key) + "\": " + value);
        }
        EXPECT_EQ(info.toJsonString(), expected);
    }
    info.text = "#PosX";
    EXPECT_NE(info.toJsonString().find("\"Text\": \"#PosX\""), std::string::npos);
    // UTF-8 text passes through as it is (valid JSON, read back unchanged).
    info.text = "Gr\xC3\xBC\xC3\x9F"
                "e";
    EXPECT_NE(info.toJsonString().find("Gr\xC3\xBC\xC3\x9F"
                                       "e"),
              std::string::npos);

    BarcodeDetectionImageFilter filter("barcodes", {{"Confidence", "60"}});
    auto low = std::make_shared<BarcodeInfo>(info);
    low->confidence = 59;
    auto high = std::make_shared<BarcodeInfo>(info);
    high->confidence = 100;
    EXPECT_EQ(filter.createJsonStringResult({}), "[]");
    EXPECT_EQ(filter.createJsonStringResult({low, high, high}),
              "[" + high->toJsonString() + ", " + high->toJsonString() + "]");
}

TEST(Barcodes, OrientationBandsAndEquality)
{
    const std::pair<double, int> bands[] = {{0, 1},     {550, 1},    {-550, 1},  {9000, 2},  {8400, 2},
                                            {18000, 3}, {-17500, 3}, {18600, 3}, {-9000, 4}, {-8400, 4},
                                            {4500, 0},  {600, 0},    {9600, 0}};
    for (const auto& [angle, band] : bands)
    {
        EXPECT_EQ(calculateBarcodeOrientation(angle), band) << angle;
    }
    BarcodeInfo a, b;
    b.confidence = 7;
    EXPECT_TRUE(a == b);
    b.text = "x";
    EXPECT_FALSE(a == b);
}

TEST(Barcodes, ResultsAreSplitTypedAndFiltered)
{
    using F = ZXing::BarcodeFormat;
    const std::vector<DecodedSymbol> symbols = {
        {F::EAN13, "9780201379624", "]E0", 100, 50, 300, 200, 0},
        {F::EAN13, "9780201379624 12", "]E3", 100, 50, 380, 200, 0},
        {F::Code128,
         "0109501101530008\x1D"
         "10ABC",
         "]C1", 10, 400, 500, 100, 90},
        {F::Code128, "PLAIN", "]C0", 10, 10, 500, 100, 180},
        {F::UPCE, "01234565 51234", "]E3", 700, 10, 200, 100, 0},
    };
    auto describe = [](const BarcodeInfos& infos) {
        std::string text;
        for (const auto& i : infos)
            text += std::to_string(i->type) + ":" + i->text + "@" + std::to_string(i->posX) + "," +
                    std::to_string(i->posY) + "/" + std::to_string(i->orientation) + " ";
        return text;
    };
    EXPECT_EQ(describe(toBarcodeInfos(symbols, {BarcodeTypeAll})),
              "15:PLAIN@10,10/3 13:01234565@700,10/1 22:51234@700,10/1 2:9780201379624@100,50/1 "
              "21:12@100,50/1 32:0109501101530008\x1D"
              "10ABC@10,400/2 ");
    EXPECT_EQ(describe(toBarcodeInfos(symbols, {BarcodeTypeCode128})), "15:PLAIN@10,10/3 15:0109501101530008\x1D"
                                                                       "10ABC@10,400/2 ");
    EXPECT_EQ(describe(toBarcodeInfos(symbols, {BarcodeTypeEanAddOn2})), "21:12@100,50/1 ");
    EXPECT_EQ(describe(toBarcodeInfos(symbols, {})), "");
    EXPECT_EQ(toBarcodeInfos(symbols, {BarcodeTypeAll})[0]->confidence, 100);
}

TEST(Barcodes, ClaimsOnOnePlaceGoToTheBetterProvenRead)
{
    auto read = [](int type, const std::string& text, int x, int y, int w, int h) {
        auto info = std::make_shared<BarcodeInfo>();
        info->type = BarcodeType(type), info->text = text;
        info->posX = x, info->posY = y, info->width = w, info->height = h;
        return info;
    };
    auto texts = [](const BarcodeInfos& infos) {
        std::string text;
        for (const auto& i : infos)
            text += std::to_string(i->type) + ":" + i->text + " ";
        return text;
    };
    const struct
    {
        BarcodeInfos reads;
        std::string kept;
    } cases[] = {
        // A Pharmacode inside a POSTNET, MSI or EAN-13 symbol (their bars
        // read as one), in either order.
        {{read(36, "6", 120, 118, 40, 41), read(16, "902101234", 120, 118, 701, 41)}, "16:902101234 "},
        {{read(30, "80523012", 120, 120, 402, 156), read(36, "49151", 130, 120, 300, 150)}, "30:80523012 "},
        {{read(2, "4006381333931", 516, 285, 372, 195), read(36, "6", 633, 285, 13, 195)}, "2:4006381333931 "},
        // A height-modulated code read by a linear reader across its bars.
        {{read(18, "111222111112", 420, 130, 60, 480), read(41, "SN34RD1A", 420, 120, 63, 511)}, "41:SN34RD1A "},
        // Add-ons stand on their main symbol's box; reads of equal proof
        // and reads in other places stay.
        {{read(2, "9780201379624", 100, 50, 380, 200), read(21, "12", 100, 50, 380, 200)}, "2:9780201379624 21:12 "},
        {{read(3, "A1", 0, 0, 100, 50), read(7, "123", 20, 0, 100, 50)}, "3:A1 7:123 "},
        {{read(36, "1234", 0, 0, 100, 50), read(16, "902101234", 0, 120, 700, 40)}, "36:1234 16:902101234 "},
        // Touching boxes are not one place.
        {{read(36, "1234", 0, 0, 100, 50), read(40, "q", 90, 40, 100, 100)}, "36:1234 40:q "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(claimsSettled(c.reads)), c.kept) << texts(c.reads);
}

namespace
{
// An engine that notes the page it was given.
class PageNoting : public BarcodeEngineInterface
{
public:
    BarcodeInfos readBarcodes(const std::shared_ptr<WsxImage>& page) override
    {
        pages.push_back(page);
        return {};
    }
    std::vector<BarcodeType> getSupportedSymbologies() override { return {}; }
    void setRequiredSymbologies(const std::vector<BarcodeType>&) override {}
    std::vector<std::shared_ptr<WsxImage>> pages;
};
} // namespace

TEST(Barcodes, EnginesOfOneReadShareOneGreyPage)
{
    auto first = std::make_shared<PageNoting>(), second = std::make_shared<PageNoting>();
    CompositeBarcodeEngine composite;
    composite.addBarcodeEngine(first);
    composite.addBarcodeEngine(second);
    // A colour page is turned grey once; a grey page is handed on as it is.
    const auto colour = image(rgb(40, 30,
                                  [](int x, int y) {
                                      return Rgb{std::uint8_t(x * 6), std::uint8_t(y * 8), 90};
                                  }),
                              200, 150);
    const auto grey = image(gray(40, 30, [](int x, int) { return std::uint8_t(x * 6); }));
    composite.readBarcodes(colour);
    composite.readBarcodes(grey);
    ASSERT_EQ(first->pages.size(), 2u);
    ASSERT_EQ(second->pages.size(), 2u);
    EXPECT_EQ(first->pages[0], second->pages[0]);
    EXPECT_NE(first->pages[0], colour);
    const platform::Bitmap& read = bitmapOf(first->pages[0]);
    EXPECT_EQ(read.getFormat(), platform::PixelFormat::Gray8);
    EXPECT_EQ(read.getRow(29)[39], (77 * 234 + 150 * 232 + 29 * 90 + 128) >> 8);
    EXPECT_EQ(first->pages[0]->getImageInfo()->xdpi, 200);
    EXPECT_EQ(first->pages[0]->getImageInfo()->ydpi, 150);
    EXPECT_EQ(first->pages[1], grey);
    EXPECT_EQ(second->pages[1], grey);
}

namespace
{
// Each engine of a new composite for `types`, in order, with the types the
// factory gave it.
std::vector<std::pair<std::string, std::vector<int>>> shareOut(const std::vector<BarcodeType>& types)
{
    const auto engine = BarcodeEngineFactory::getBarcodeEngineForTypes(types);
    const auto* composite = dynamic_cast<CompositeBarcodeEngine*>(engine.get());
    std::vector<std::pair<std::string, std::vector<int>>> shares;
    for (const auto& part : composite ? composite->getEngines() : decltype(composite->getEngines()){})
    {
        const auto* zxing = dynamic_cast<ZxingBarcodeEngine*>(part.get());
        const auto* own = dynamic_cast<WsxBarcodeEngine*>(part.get());
        const std::vector<BarcodeType> given = zxing ? zxing->getRequiredSymbologies()
                                               : own ? own->getRequiredSymbologies()
                                                     : std::vector<BarcodeType>{};
        shares.push_back({zxing ? "zxing" : own ? "own" : "?", std::vector<int>(given.begin(), given.end())});
    }
    return shares;
}
} // namespace

TEST(Barcodes, FactoryKnowsAll27TypesAndGivesEachEngineItsShare)
{
    const std::set<BarcodeType> supported = BarcodeEngineFactory::getSupportedBarcodeTypes();
    const std::set<BarcodeType> table = {BarcodeTypeNone,
                                         BarcodeTypeEan8,
                                         BarcodeTypeEan13,
                                         BarcodeTypeCode39,
                                         BarcodeTypeInterleaved2of5,
                                         BarcodeTypeStandard2of5,
                                         BarcodeTypePatchCode,
                                         BarcodeTypeCodabar,
                                         BarcodeTypeUpcE,
                                         BarcodeTypeCode93,
                                         BarcodeTypeCode128,
                                         BarcodeTypePostnet,
                                         BarcodeTypeUpcA,
                                         BarcodeTypeEanAddOn2,
                                         BarcodeTypeEanAddOn5,
                                         BarcodeTypeMsi,
                                         BarcodeTypePdf417,
                                         BarcodeTypeGs1128,
                                         BarcodeTypeIndustrial2of5,
                                         BarcodeTypePharmacode,
                                         BarcodeTypeAztec,
                                         BarcodeTypeDataMatrix,
                                         BarcodeTypeMaxiCode,
                                         BarcodeTypeQrCode,
                                         BarcodeTypeRoyalMail4State,
                                         BarcodeTypeAustraliaPost4State,
                                         BarcodeTypeIntelligentMail};
    EXPECT_EQ(supported, table);
    EXPECT_EQ(convertSymbology(ZXing::BarcodeFormat::Code128), BarcodeTypeCode128);
    EXPECT_EQ(convertSymbology(ZXing::BarcodeFormat::DataBar), BarcodeTypeNone);
    EXPECT_TRUE(convertSymbology(BarcodeTypePostnet).empty());

    using Share = std::vector<std::pair<std::string, std::vector<int>>>;
    // ZXing's engine (17 types) comes first, then ours (10); -1 goes to both.
    EXPECT_EQ(shareOut({BarcodeTypeAll}), (Share{{"zxing", {-1}}, {"own", {-1}}}));
    EXPECT_EQ(shareOut({BarcodeTypeCode128}), (Share{{"zxing", {15}}, {"own", {}}}));
    EXPECT_EQ(shareOut({BarcodeTypeIntelligentMail, BarcodeTypeQrCode, BarcodeTypeIndustrial2of5, BarcodeType(99)}),
              (Share{{"zxing", {40}}, {"own", {43, 33}}}));
    EXPECT_EQ(shareOut({BarcodeTypeAll, BarcodeTypeMsi}), (Share{{"zxing", {-1}}, {"own", {-1, 30}}}));

    // Every call gets engines of its own.
    const auto first = BarcodeEngineFactory::getBarcodeEngineForTypes({BarcodeTypeCode128});
    const auto second = BarcodeEngineFactory::getBarcodeEngineForTypes({BarcodeTypeQrCode});
    const auto* a = dynamic_cast<CompositeBarcodeEngine*>(first.get());
    const auto* b = dynamic_cast<CompositeBarcodeEngine*>(second.get());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->getEngines().size(), 2u);
    EXPECT_NE(a->getEngines()[0], b->getEngines()[0]);
    EXPECT_NE(a->getEngines()[1], b->getEngines()[1]);
    EXPECT_TRUE(a->getEngines()[0]->isSymbologySupported(BarcodeTypeAztec));
    EXPECT_FALSE(a->getEngines()[0]->isSymbologySupported(BarcodeTypeMsi));
    EXPECT_TRUE(a->getEngines()[1]->isSymbologySupported(BarcodeTypeMsi));
    EXPECT_TRUE(a->getEngines()[1]->isSymbologySupported(BarcodeTypeMaxiCode));
    EXPECT_FALSE(a->getEngines()[1]->isSymbologySupported(BarcodeTypeCode128));
}

TEST(Barcodes, ReadsOnTwoThreadsKeepTheirOwnSymbologies)
{
    BarcodePage page(900, 500);
    page.place(ZXing::BarcodeFormat::Code128, "THREAD-128", 15, 50, 50, 3, 80);
    page.place(ZXing::BarcodeFormat::QRCode, "THREAD-QR", 40, 500, 200, 6);
    const auto picture = image(page.bitmap());
    std::string code128, qr;
    std::thread one([&] {
        for (int i = 0; i < 3; ++i)
            code128 = runFilter(picture, {{"Symbologies", "15"}});
    });
    std::thread two([&] {
        for (int i = 0; i < 3; ++i)
            qr = runFilter(picture, {{"Symbologies", "40"}});
    });
    one.join();
    two.join();
    ASSERT_EQ(parse(code128).size(), 1u);
    EXPECT_EQ(parse(code128)[0].text, "THREAD-128");
    ASSERT_EQ(parse(qr).size(), 1u);
    EXPECT_EQ(parse(qr)[0].text, "THREAD-QR");
}

// Writes the A4 barcode page as a binary PGM file for the end-to-end tests,
// which import it into the running agent; does nothing unless asked.
