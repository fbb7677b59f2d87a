// Settings rules shared by every filter, lengths, default settings and the
// filter catalog.
#include "InternalCommon/WsxException.h"
#include "WsxImaging/Filters/AutoRotationImageFilter.h"
#include "WsxImaging/Filters/BarcodeDetectionImageFilter.h"
#include "WsxImaging/Filters/BlankPageImageFilter.h"
#include "WsxImaging/Filters/ColorTransformationImageFilter.h"
#include "WsxImaging/Filters/CropImageFilter.h"
#include "WsxImaging/Filters/Distance.h"
#include "WsxImaging/Filters/FilterCatalog.h"
#include "WsxImaging/Filters/TransformationImageFilter.h"
#include "WsxImaging/Filters/ValueAccessor.h"

#include <boost/lexical_cast.hpp>
#include <boost/math/policies/error_handling.hpp>
#include <gtest/gtest.h>

#include <functional>

using namespace wsximaging;
using Settings = std::map<std::string, std::string>;

namespace
{
// Builds the named filter from the catalog; answers "ok", or the code and
// details of the WsxException, or "bad_lexical_cast".
std::string outcome(const std::string& filter, const Settings& settings)
{
    try
    {
        builtFilterFactories().at(filter)(settings);
        return "ok";
    }
    catch (const WsxException& e)
    {
        return std::to_string(e.getErrorCode()) + " " + e.getDetails();
    }
    catch (const boost::bad_lexical_cast&)
    {
        return "bad_lexical_cast";
    }
}
} // namespace

TEST(FilterSettings, ErrorsNameTheSetting)
{
    struct Case
    {
        std::string filter;
        Settings settings;
        std::string expected;
    } cases[] = {
        {"transformation", {{"rotation", "3"}}, "ok"},
        {"transformation", {{"rotation", "9"}}, "-31 rotation"},
        {"transformation", {{"rotation", "4"}}, "-31 rotation"}, // codes 4-7 have no meaning
        {"transformation", {{"rotation", "-1"}}, "-31 rotation"},
        {"transformation", {{"rotation", "x"}}, "-37 rotation"},
        {"transformation", {{"rotation", " 1"}}, "-37 rotation"},
        {"transformation", {{"rotation", "1.5"}}, "-37 rotation"},
        {"transformation", {{"rotation", "99999999999"}}, "-37 rotation"},
        {"transformation", {{"width", "abc"}}, "bad_lexical_cast"},
        {"transformation", {{"width", "32767"}}, "ok"},
        {"transformation", {{"width", "32768"}}, "-31 width"},
        {"transformation", {{"height", "100000"}}, "-31 height"},
        {"transformation", {{"width", "-5"}}, "ok"},
        {"colortransformation", {{"convertmode", "3"}}, "-31 convertmode"},
        {"colortransformation", {{"brightness", "256"}}, "-31 brightness"},
        {"colortransformation", {{"contrast", "-1"}}, "-31 contrast"},
        {"colortransformation", {{"contrast", "1e2"}}, "-37 contrast"},
        {"colortransformation", {{"brightness", "255"}, {"contrast", "0"}}, "ok"},
        {"crop", {{"rectangle", "1,2,3,4"}}, "ok"},
        {"crop", {{"rectangle", "1,2,3"}}, "-31 rectangle"},
        {"crop", {{"rectangle", "1,2,3,4,5"}}, "-31 rectangle"},
        {"crop", {{"rectangle", "1,,2,3"}}, "-37 rectangle"},
        {"crop", {{"rectangle", "1, 2,3,4"}}, "-37 rectangle"},
        {"crop", {{"rectangle", "1,2,3,4,"}}, "-37 rectangle"},
        {"barcodes", {{"Confidence", "101"}}, "-31 Confidence"},
        {"barcodes", {{"confidence", "0"}}, "ok"},
        {"barcodes", {{"Symbologies", "15,x"}}, "-37 Symbologies"},
        {"barcodes", {{"Symbologies", "99"}}, "ok"},
        {"blank", {{"DirtyLevel", "4"}}, "ok"},
        {"blank", {{"DirtyLevel", "5"}}, "-31 DirtyLevel"},
        {"blank", {{"dirtylevel", "-1"}}, "-31 DirtyLevel"},
        {"blank", {{"DirtyLevel", "high"}}, "-37 DirtyLevel"},
        {"autorotation", {{"mode", "2"}}, "ok"},
        {"autorotation", {{"Mode", "3"}}, "-31 Mode"},
        {"autorotation", {{"Mode", "1.0"}}, "-37 Mode"},
        // A non-ASCII key must fold safely and match nothing.
        {"transformation", {{"rotation\xC3\x84", "9"}, {"\xFF", "1"}}, "ok"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(outcome(c.filter, c.settings), c.expected)
            << c.filter << " " << c.settings.begin()->first << "=" << c.settings.begin()->second;
    }
}

TEST(FilterSettings, NamesMatchWithoutCaseFirstEntryWinsAndEmptyMeansDefault)
{
    EXPECT_EQ(TransformationImageFilter("t", {{"Rotation", "1"}}).getRotation(), 1);
    // "ROTATION" < "Rotation" < "rotation" in byte order: the first wins.
    EXPECT_EQ(TransformationImageFilter("t", {{"rotation", "3"}, {"Rotation", "2"}, {"ROTATION", "1"}}).getRotation(),
              1);
    EXPECT_EQ(TransformationImageFilter("t", {{"rotation", ""}}).getRotation(), 0);
    EXPECT_EQ(TransformationImageFilter("t", {}).getRotation(), 0);
    // An empty first match takes the default; it does not fall through to later keys.
    EXPECT_EQ(TransformationImageFilter("t", {{"ROTATION", ""}, {"rotation", "2"}}).getRotation(), 0);
    EXPECT_EQ(ColorTransformationImageFilter("c", {{"BRIGHTNESS", "200"}}).getBrightness(), 200);
    EXPECT_EQ(BarcodeDetectionImageFilter("b", {{"symbologies", ""}}).getSymbologies(), std::vector<int>{-1});
    EXPECT_EQ(BarcodeDetectionImageFilter("b", {{"Symbologies", "-1,15"}}).getSymbologies(),
              (std::vector<int>{-1, 15}));
}

TEST(FilterSettings, ValueAccessorConversionsAndLists)
{
    const Settings map{{"Ratio", "0.5"}, {"nan", "nan"}, {"inf", "-inf"}, {"exp", "1e-2"}};
    const ValueAccessor accessor(map);
    EXPECT_DOUBLE_EQ(accessor.getValue("ratio", 0.0, nullptr), 0.5);
    EXPECT_DOUBLE_EQ(accessor.getValue("exp", 0.0, nullptr), 0.01);
    for (const char* key : {"nan", "inf"})
    {
        try
        {
            accessor.getValue(key, 0.0, nullptr);
            ADD_FAILURE() << key;
        }
        catch (const WsxException& e)
        {
            EXPECT_EQ(e.getErrorCode(), WsxException::InvalidArgument);
            EXPECT_EQ(e.getDetails(), key);
        }
    }
    // The validator also judges the default.
    EXPECT_THROW(accessor.getValue("absent", 5, [](const int& v) { return v < 5; }), WsxException);
    EXPECT_EQ(ValueAccessor::vector2string({1, 2, 3}, ","), "1,2,3");
    EXPECT_EQ(ValueAccessor::vector2string({1, 2, 3}, ", "), "1, 2, 3,");
    EXPECT_EQ(ValueAccessor::vector2string({}, ","), "");
    EXPECT_EQ(ValueAccessor::parseVector("-1,0,7"), (std::vector<int>{-1, 0, 7}));
    try
    {
        TransformationImageFilter("t", {{"rotation", "x"}});
        ADD_FAILURE();
    }
    catch (const WsxException& e)
    {
        EXPECT_EQ(e.getMessage(), "Input string was not in a correct format. Details: rotation");
    }
}

TEST(FilterSettings, DistanceInPixels)
{
    EXPECT_EQ(Distance(0.5, Inches).toPixels(300), 150);
    EXPECT_EQ(Distance(0.01, Inches).toPixels(150), 2);
    EXPECT_EQ(Distance(0.01, Inches).toPixels(250), 3);
    EXPECT_EQ(Distance(-0.01, Inches).toPixels(250), -3);
    EXPECT_EQ(Distance(0.001, Inches).toPixels(300), 0);
    EXPECT_EQ(Distance(2.0, Pixels).toPixels(72), 2);
    EXPECT_EQ(Distance(0.5, Inches).toPixels(0), 0);
    EXPECT_THROW(Distance(2.0, Pixels).toPixels(0), boost::math::rounding_error);
    EXPECT_THROW(Distance(2, Pixels).toPixels(72), boost::bad_get);
    EXPECT_THROW(Distance(1e10, Inches).toPixels(300), boost::math::rounding_error);
}

TEST(FilterSettings, DefaultsEmptinessAndCatalog)
{
    TransformationImageFilter turned("t", {{"rotation", "2"}});
    EXPECT_EQ(turned.getDefaultSettings(), (Settings{{"rotation", "0"}, {"width", "0"}, {"height", "0"}}));
    EXPECT_FALSE(turned.emptySettings());
    EXPECT_TRUE(TransformationImageFilter().emptySettings());
    EXPECT_FALSE(TransformationImageFilter("t", {{"width", "-5"}}).emptySettings());
    EXPECT_EQ(TransformationImageFilter().m_Name, "transformation");
    EXPECT_EQ(ColorTransformationImageFilter().m_Name, "color transformation");
    EXPECT_EQ(ColorTransformationImageFilter().getDefaultSettings(),
              (Settings{{"convertmode", "0"}, {"brightness", "127"}, {"contrast", "127"}}));
    EXPECT_TRUE(ColorTransformationImageFilter("c", {{"brightness", "0"}, {"contrast", "127"}}).emptySettings());
    EXPECT_FALSE(ColorTransformationImageFilter("c", {{"brightness", "128"}}).emptySettings());
    EXPECT_FALSE(ColorTransformationImageFilter("c", {{"convertmode", "2"}}).emptySettings());
    EXPECT_EQ(CropImageFilter("crop").getDefaultSettings(), (Settings{{"rectangle", "0,0,0,0"}}));
    EXPECT_TRUE(CropImageFilter("crop", {{"rectangle", "0,0,0,0"}}).emptySettings());
    EXPECT_FALSE(CropImageFilter("crop", {{"rectangle", "0,0,0,1"}}).emptySettings());
    BarcodeDetectionImageFilter barcodes("barcodes");
    EXPECT_FALSE(barcodes.emptySettings());
    EXPECT_EQ(barcodes.getDefaultSettings(),
              (Settings{{"Confidence", "50"},
                        {"Symbologies", "0,1,2,3,4,7,8,12,13,14,15,16,18,21,22,30,31,32,33,36,37,38,39,40,41,42,43"}}));

    BlankPageImageFilter blank("blank", {{"DirtyLevel", "3"}});
    EXPECT_EQ(blank.getDirtyLevel(), 3);
    EXPECT_EQ(blank.getDefaultSettings(), (Settings{{"DirtyLevel", "1"}}));
    EXPECT_FALSE(blank.emptySettings());
    AutoRotationImageFilter rotation("autorotation", {{"MODE", "2"}});
    EXPECT_EQ(rotation.getMode(), 2);
    EXPECT_EQ(rotation.getDefaultSettings(), (Settings{{"Mode", "0"}}));
    EXPECT_FALSE(AutoRotationImageFilter("autorotation").emptySettings());

    TransformationImageFilter setter;
    EXPECT_THROW(setter.setRotation(4), std::invalid_argument);
    setter.setRotation(3);
    EXPECT_EQ(setter.getRotation(), 3);

    std::vector<std::string> names;
    for (const auto& [name, factory] : builtFilterFactories())
    {
        names.push_back(name);
        EXPECT_EQ(factory({})->m_Name, name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"autocrop", "autorotation", "barcodes", "blank", "colortransformation", "crop",
                                        "deskew", "despeckle", "lineremoval", "overscanremoval", "transformation"}));
}
