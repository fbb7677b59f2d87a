#include "Platform/Host/ImageCapture/UnitModel.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace platform
{
namespace saneunit
{
namespace
{
constexpr double kMmPerInch = 25.4;

std::string lowered(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

std::optional<SourceChoice> classifySource(const std::string& value)
{
    const std::string name = lowered(value);
    if (contains(name, "back") && !contains(name, "duplex"))
        return std::nullopt; // back side only: no unit stands for it
    if (contains(name, "duplex"))
        return SourceChoice{FunctionalUnitType::DocumentFeeder, true, value};
    if (contains(name, "adf") || contains(name, "feeder"))
        return SourceChoice{FunctionalUnitType::DocumentFeeder, false, value};
    if (contains(name, "negative"))
        return SourceChoice{FunctionalUnitType::NegativeTransparency, false, value};
    if (contains(name, "transparen") || contains(name, "tpu") || contains(name, "film") || contains(name, "slide") ||
        contains(name, "positive"))
        return SourceChoice{FunctionalUnitType::PositiveTransparency, false, value};
    if (contains(name, "flatbed") || contains(name, "platen") || contains(name, "normal"))
        return SourceChoice{FunctionalUnitType::Flatbed, false, value};
    return std::nullopt;
}

enum class ModeKind
{
    None,
    LineArt,
    Halftone,
    Gray,
    Color
};

ModeKind classifyMode(const std::string& value)
{
    const std::string name = lowered(value);
    if (contains(name, "halftone"))
        return ModeKind::Halftone;
    if (contains(name, "lineart") || contains(name, "line art") || contains(name, "binary") || contains(name, "black"))
        return ModeKind::LineArt;
    if (contains(name, "gray") || contains(name, "grey"))
        return ModeKind::Gray;
    if (contains(name, "color") || contains(name, "colour"))
        return ModeKind::Color;
    return ModeKind::None;
}

// The mode value to use for a pixel data type ("" when the device has none).
std::string modeFor(const SaneOption& mode, PixelDataType type)
{
    auto first = [&](ModeKind kind) -> std::string {
        for (const auto& value : mode.stringList)
            if (classifyMode(value) == kind)
                return value;
        return std::string();
    };
    switch (type)
    {
    case PixelDataType::BlackAndWhite:
    {
        std::string value = first(ModeKind::LineArt);
        return value.empty() ? first(ModeKind::Halftone) : value;
    }
    case PixelDataType::Gray:
        return first(ModeKind::Gray);
    case PixelDataType::RGB:
        return first(ModeKind::Color);
    }
    return std::string();
}

bool hasLineArt(const SaneOption& mode)
{
    return !modeFor(mode, PixelDataType::BlackAndWhite).empty();
}

bool depthOffers(const SaneOptions& options, int depth)
{
    const SaneOption* option = options.findActive(SANE_NAME_BIT_DEPTH);
    if (!option)
        return false;
    if (option->constraintType == SANE_CONSTRAINT_WORD_LIST)
        return std::find(option->numberList.begin(), option->numberList.end(), depth) != option->numberList.end();
    if (option->constraintType == SANE_CONSTRAINT_RANGE)
        return depth >= option->rangeMin && depth <= option->rangeMax;
    return false;
}

// Black and white scanned as grey at 1 bit, for devices without line art.
bool emulatesBlackAndWhite(const SaneOptions& options)
{
    const SaneOption* mode = options.findActive(SANE_NAME_SCAN_MODE);
    return mode && !hasLineArt(*mode) && !modeFor(*mode, PixelDataType::Gray).empty() && depthOffers(options, 1);
}

const char* resolutionOptionName(const SaneOptions& options)
{
    if (options.findActive(SANE_NAME_SCAN_RESOLUTION))
        return SANE_NAME_SCAN_RESOLUTION;
    if (options.findActive(SANE_NAME_SCAN_X_RESOLUTION))
        return SANE_NAME_SCAN_X_RESOLUTION;
    return nullptr;
}

std::vector<int> supportedResolutions(const SaneOption& option)
{
    std::vector<int> values;
    if (option.constraintType == SANE_CONSTRAINT_WORD_LIST)
    {
        for (double v : option.numberList)
            if (v >= 1)
                values.push_back(static_cast<int>(std::lround(v)));
    }
    else if (option.constraintType == SANE_CONSTRAINT_RANGE)
    {
        values = resolutionsInRange(option.rangeMin, option.rangeMax, option.rangeQuant);
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// Length of an option value in inches (mm and pixel units converted).
std::optional<double> toInches(const SaneOption& option, double value, int resolution)
{
    if (option.unit == SANE_UNIT_MM)
        return value / kMmPerInch;
    if (option.unit == SANE_UNIT_PIXEL && resolution > 0)
        return value / resolution;
    return std::nullopt;
}

std::optional<double> fromInches(const SaneOption& option, double inches, int resolution)
{
    if (option.unit == SANE_UNIT_MM)
        return inches * kMmPerInch;
    if (option.unit == SANE_UNIT_PIXEL && resolution > 0)
        return inches * resolution;
    return std::nullopt;
}

int currentResolution(const SaneOptions& options)
{
    const char* name = resolutionOptionName(options);
    if (!name)
        return 0;
    auto value = options.getNumber(name);
    return value ? static_cast<int>(std::lround(*value)) : 0;
}

Size physicalSize(const SaneOptions& options, int resolution)
{
    const SaneOption* tlx = options.find(SANE_NAME_SCAN_TL_X);
    const SaneOption* tly = options.find(SANE_NAME_SCAN_TL_Y);
    const SaneOption* brx = options.find(SANE_NAME_SCAN_BR_X);
    const SaneOption* bry = options.find(SANE_NAME_SCAN_BR_Y);
    if (!tlx || !tly || !brx || !bry || brx->constraintType != SANE_CONSTRAINT_RANGE ||
        bry->constraintType != SANE_CONSTRAINT_RANGE)
        return Size{};
    const double left = tlx->constraintType == SANE_CONSTRAINT_RANGE ? tlx->rangeMin : 0;
    const double top = tly->constraintType == SANE_CONSTRAINT_RANGE ? tly->rangeMin : 0;
    auto width = toInches(*brx, brx->rangeMax - left, resolution);
    auto height = toInches(*bry, bry->rangeMax - top, resolution);
    if (!width || !height || *width <= 0 || *height <= 0)
        return Size{};
    return Size{*width, *height};
}

int pixelDataTypeFromParameters(RemoteSaneDevice& device)
{
    SANE_Parameters parameters{};
    if (device.parameters(parameters) != SANE_STATUS_GOOD)
        return static_cast<int>(PixelDataType::RGB);
    if (parameters.format == SANE_FRAME_GRAY)
        return static_cast<int>(parameters.depth == 1 ? PixelDataType::BlackAndWhite : PixelDataType::Gray);
    return static_cast<int>(PixelDataType::RGB);
}

const SaneOption* duplexSwitch(const SaneOptions& options)
{
    const SaneOption* option = options.find("duplex");
    return option && option->type == SANE_TYPE_BOOL ? option : nullptr;
}

const SaneOption* adfMode(const SaneOptions& options)
{
    const SaneOption* option = options.find("adf-mode");
    if (!option || option->type != SANE_TYPE_STRING)
        return nullptr;
    for (const auto& value : option->stringList)
        if (contains(lowered(value), "duplex"))
            return option;
    return nullptr;
}

void writeClamped(SaneOptions& options, const char* name, double inches, int resolution)
{
    const SaneOption* option = options.findActive(name);
    if (!option)
        return;
    auto value = fromInches(*option, inches, resolution);
    if (!value)
        return;
    double v = *value;
    if (option->constraintType == SANE_CONSTRAINT_RANGE)
        v = std::min(std::max(v, option->rangeMin), option->rangeMax);
    options.setNumber(name, v);
}
} // namespace

std::vector<int> resolutionsInRange(double min, double max, double quant)
{
    static const int kUsual[] = {50, 75, 100, 150, 200, 240, 300, 400, 600, 1200, 2400, 4800};
    std::vector<int> values;
    for (int v : kUsual)
    {
        if (v < min - 1e-6 || v > max + 1e-6)
            continue;
        if (quant > 0)
        {
            const double steps = (v - min) / quant;
            if (std::fabs(steps - std::round(steps)) > 1e-6)
                continue;
        }
        values.push_back(v);
    }
    if (values.empty() && max >= 1)
        values.push_back(static_cast<int>(std::lround(std::max(min, 1.0))));
    return values;
}

std::vector<SourceChoice> sourceChoices(const SaneOptions& options)
{
    std::vector<SourceChoice> choices;
    const SaneOption* source = options.findActive(SANE_NAME_SCAN_SOURCE);
    if (!source)
        return choices;
    for (const auto& value : source->stringList)
    {
        auto choice = classifySource(value);
        if (!choice)
            continue;
        const bool known = std::any_of(choices.begin(), choices.end(), [&](const SourceChoice& c) {
            return c.type == choice->type && c.duplex == choice->duplex;
        });
        if (!known)
            choices.push_back(*choice);
    }
    return choices;
}

std::vector<FunctionalUnitType> unitTypes(const SaneOptions& options)
{
    std::vector<FunctionalUnitType> types;
    for (const auto& choice : sourceChoices(options))
        if (std::find(types.begin(), types.end(), choice.type) == types.end())
            types.push_back(choice.type);
    if (types.empty())
        types.push_back(FunctionalUnitType::Flatbed);
    return types;
}

FunctionalUnitType selectedUnit(const SaneOptions& options)
{
    auto current = options.getString(SANE_NAME_SCAN_SOURCE);
    if (current)
        if (auto choice = classifySource(*current))
            return choice->type;
    return unitTypes(options).front();
}

UnitProperties readProperties(SaneOptions& options, RemoteSaneDevice& device)
{
    UnitProperties properties;

    if (const char* name = resolutionOptionName(options))
        properties.resolutions = supportedResolutions(*options.find(name));
    properties.resolution = currentResolution(options);

    const SaneOption* mode = options.findActive(SANE_NAME_SCAN_MODE);
    const bool emulated = emulatesBlackAndWhite(options);
    auto depth = options.getNumber(SANE_NAME_BIT_DEPTH);
    if (mode)
    {
        std::vector<int> types;
        if (hasLineArt(*mode) || emulated)
            types.push_back(static_cast<int>(PixelDataType::BlackAndWhite));
        if (!modeFor(*mode, PixelDataType::Gray).empty())
            types.push_back(static_cast<int>(PixelDataType::Gray));
        if (!modeFor(*mode, PixelDataType::RGB).empty())
            types.push_back(static_cast<int>(PixelDataType::RGB));
        properties.pixelDataTypes = types;

        const ModeKind kind = classifyMode(options.getString(SANE_NAME_SCAN_MODE).value_or(std::string()));
        if (kind == ModeKind::LineArt || kind == ModeKind::Halftone)
            properties.pixelDataType = static_cast<int>(PixelDataType::BlackAndWhite);
        else if (kind == ModeKind::Gray)
            properties.pixelDataType =
                static_cast<int>(emulated && depth && *depth == 1 ? PixelDataType::BlackAndWhite : PixelDataType::Gray);
        else if (kind == ModeKind::Color)
            properties.pixelDataType = static_cast<int>(PixelDataType::RGB);
        else
            properties.pixelDataType = pixelDataTypeFromParameters(device);
    }
    else
    {
        properties.pixelDataType = pixelDataTypeFromParameters(device);
    }

    const bool blackAndWhite = properties.pixelDataType == static_cast<int>(PixelDataType::BlackAndWhite);
    properties.bitDepth = depth ? static_cast<int>(std::lround(*depth)) : (blackAndWhite ? 1 : 8);

    properties.physicalSize = physicalSize(options, properties.resolution);

    const auto choices = sourceChoices(options);
    const bool duplexSource = std::any_of(choices.begin(), choices.end(), [](const SourceChoice& c) {
        return c.type == FunctionalUnitType::DocumentFeeder && c.duplex;
    });
    if (duplexSource)
    {
        properties.supportsDuplex = true;
        auto current = options.getString(SANE_NAME_SCAN_SOURCE);
        auto choice = current ? classifySource(*current) : std::nullopt;
        properties.duplexEnabled = choice && choice->duplex;
    }
    else if (duplexSwitch(options))
    {
        properties.supportsDuplex = true;
        properties.duplexEnabled = options.getBool("duplex").value_or(false);
    }
    else if (const SaneOption* adf = adfMode(options))
    {
        properties.supportsDuplex = true;
        properties.duplexEnabled = contains(lowered(options.getString(adf->name).value_or(std::string())), "duplex");
    }

    const SaneOption* sensor = options.findActive(SANE_NAME_PAGE_LOADED);
    if (sensor && sensor->type == SANE_TYPE_BOOL && (sensor->cap & SANE_CAP_SOFT_DETECT))
        properties.paperSensor = options.getBool(SANE_NAME_PAGE_LOADED);
    return properties;
}

bool selectUnit(SaneOptions& options, FunctionalUnitType type)
{
    const auto choices = sourceChoices(options);
    if (choices.empty())
        return type == FunctionalUnitType::Flatbed;
    if (selectedUnit(options) == type)
        return true;
    const SourceChoice* pick = nullptr;
    for (const auto& choice : choices)
        if (choice.type == type && (!pick || (pick->duplex && !choice.duplex)))
            pick = &choice;
    if (!pick)
        return false;
    return options.setString(SANE_NAME_SCAN_SOURCE, pick->value);
}

void setDuplex(SaneOptions& options, bool enabled)
{
    const auto choices = sourceChoices(options);
    const SourceChoice* simplex = nullptr;
    const SourceChoice* duplex = nullptr;
    for (const auto& choice : choices)
        if (choice.type == FunctionalUnitType::DocumentFeeder)
            (choice.duplex ? duplex : simplex) = &choice;
    if (duplex)
    {
        const SourceChoice* target = enabled ? duplex : simplex;
        if (target && options.getString(SANE_NAME_SCAN_SOURCE) != target->value)
            options.setString(SANE_NAME_SCAN_SOURCE, target->value);
        return;
    }
    if (duplexSwitch(options))
    {
        options.setBool("duplex", enabled);
        return;
    }
    if (const SaneOption* adf = adfMode(options))
    {
        const std::string name = adf->name;
        const std::vector<std::string> values = adf->stringList;
        for (const auto& value : values)
            if (contains(lowered(value), "duplex") == enabled)
            {
                options.setString(name, value);
                return;
            }
    }
}

void setResolution(SaneOptions& options, int dpi)
{
    const char* name = resolutionOptionName(options);
    if (!name)
        return;
    const std::vector<int> supported = supportedResolutions(*options.find(name));
    int value = dpi;
    if (!supported.empty())
    {
        auto atLeast = std::lower_bound(supported.begin(), supported.end(), dpi);
        value = atLeast == supported.end() ? supported.back() : *atLeast;
    }
    options.setNumber(name, value);
    if (std::string(name) == SANE_NAME_SCAN_X_RESOLUTION && options.findActive(SANE_NAME_SCAN_Y_RESOLUTION))
        options.setNumber(SANE_NAME_SCAN_Y_RESOLUTION, value);
}

void setPixelDataType(SaneOptions& options, int type)
{
    const SaneOption* mode = options.findActive(SANE_NAME_SCAN_MODE);
    if (!mode)
        return;
    const bool emulated = emulatesBlackAndWhite(options);
    const auto wanted = static_cast<PixelDataType>(type);
    std::string value;
    if (wanted == PixelDataType::BlackAndWhite && emulated)
        value = modeFor(*mode, PixelDataType::Gray);
    else if (wanted == PixelDataType::BlackAndWhite || wanted == PixelDataType::Gray || wanted == PixelDataType::RGB)
        value = modeFor(*mode, wanted);
    if (value.empty())
        return;
    if (options.getString(SANE_NAME_SCAN_MODE) != value)
        options.setString(SANE_NAME_SCAN_MODE, value);
    if (wanted == PixelDataType::BlackAndWhite && emulated)
        options.setNumber(SANE_NAME_BIT_DEPTH, 1);
    else if (wanted != PixelDataType::BlackAndWhite && depthOffers(options, 8))
        options.setNumber(SANE_NAME_BIT_DEPTH, 8);
}

void setBitDepth(SaneOptions& options, int depth)
{
    if ((depth == 1 || depth == 8) && depthOffers(options, depth) &&
        options.getNumber(SANE_NAME_BIT_DEPTH) != static_cast<double>(depth))
        options.setNumber(SANE_NAME_BIT_DEPTH, depth);
}

void setScanArea(SaneOptions& options, const Rect& areaInches, bool setPageSize)
{
    const int resolution = currentResolution(options);
    const Rect area = areaInches.standardized();
    if (setPageSize)
    {
        writeClamped(options, SANE_NAME_PAGE_WIDTH, area.size.width, resolution);
        writeClamped(options, SANE_NAME_PAGE_HEIGHT, area.size.height, resolution);
    }
    writeClamped(options, SANE_NAME_SCAN_TL_X, area.origin.x, resolution);
    writeClamped(options, SANE_NAME_SCAN_TL_Y, area.origin.y, resolution);
    writeClamped(options, SANE_NAME_SCAN_BR_X, area.origin.x + area.size.width, resolution);
    writeClamped(options, SANE_NAME_SCAN_BR_Y, area.origin.y + area.size.height, resolution);
}
} // namespace saneunit
} // namespace platform
