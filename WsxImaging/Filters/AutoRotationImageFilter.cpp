#include "WsxImaging/Filters/AutoRotationImageFilter.h"

#include "InternalCommon/Tracer.h"
#include "WsxImaging/Filters/TransformationImageFilter.h"
#include "WsxImaging/Filters/ValueAccessor.h"
#include "WsxImaging/ImageConverter.h"
#include "WsxImaging/VexKelvara/ImageRuns.h"
#include "WsxImaging/vexaqa/VexAQA.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wsximaging
{
namespace
{
// The page binarised as every bitonal operation binarises it, then
// complemented so that ink is the set bits; rows of (width + 7) / 8 bytes
// with clear padding bits.
std::vector<std::uint8_t> packedInk(const platform::BitmapRef& bitmap)
{
    std::vector<std::uint8_t> packed = ImageConverter::convertImageToBinaryBuffer(bitmap, false, true);
    const std::size_t width = bitmap->getWidth();
    const std::size_t rowBytes = (width + 7) / 8;
    const auto lastByteMask = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
    for (std::size_t i = 0; i < packed.size(); ++i)
    {
        packed[i] = static_cast<std::uint8_t>(~packed[i]);
        if (i % rowBytes == rowBytes - 1)
            packed[i] &= lastByteMask;
    }
    return packed;
}

// The packed page turned a quarter clockwise: row x of the result is column
// x of the page read from the bottom up. Only ink bits are visited.
std::vector<std::uint8_t> turnedClockwise(const std::vector<std::uint8_t>& packed, std::size_t width,
                                          std::size_t height)
{
    const std::size_t rowBytes = (width + 7) / 8;
    const std::size_t turnedRowBytes = (height + 7) / 8;
    std::vector<std::uint8_t> turned(width * turnedRowBytes, 0);
    for (std::size_t y = 0; y < height; ++y)
    {
        const std::uint8_t* row = packed.data() + y * rowBytes;
        const std::size_t column = height - 1 - y;
        const auto bit = static_cast<std::uint8_t>(0x80 >> (column % 8));
        for (std::size_t b = 0; b < rowBytes; ++b)
        {
            if (row[b] == 0)
                continue;
            for (int k = 0; k < 8; ++k)
                if (row[b] & (0x80 >> k))
                    turned[(b * 8 + k) * turnedRowBytes + column / 8] |= bit;
        }
    }
    return turned;
}
} // namespace

AutoRotationImageFilter::AutoRotationImageFilter(const std::string& name) : WsxImageFilter(name)
{
    initDefaultSettings();
}

AutoRotationImageFilter::AutoRotationImageFilter(const std::string& name, const Settings& settings)
    : WsxImageFilter(name)
{
    initSettings(settings);
}

void AutoRotationImageFilter::initDefaultSettings()
{
    m_Mode = 0;
}

void AutoRotationImageFilter::initSettings(const Settings& settings)
{
    const ValueAccessor accessor(settings);
    m_Mode = accessor.getValue(m_ModeKey, 0, [](const int& v) { return v >= 0 && v <= 2; });
}

bool AutoRotationImageFilter::emptySettings() const
{
    return false;
}

RotationMode AutoRotationImageFilter::convert2RotationMode(int orientation)
{
    switch (orientation)
    {
    case 2:
        return RotationCounterClockwise;
    case 3:
        return RotationHalfTurn;
    case 4:
        return RotationClockwise;
    default:
        return RotationNone;
    }
}

int AutoRotationImageFilter::convertRotationMode2Orientation(RotationMode mode)
{
    switch (mode)
    {
    case RotationClockwise:
        return 2;
    case RotationCounterClockwise:
        return 4;
    case RotationHalfTurn:
        return 3;
    default:
        return 1;
    }
}

std::shared_ptr<WsxImage> AutoRotationImageFilter::run(std::shared_ptr<WsxImage> image, Results& results)
{
    const platform::BitmapRef bitmap = ImageConverter::getCGImage(image); // std::bad_cast without a bitmap
    const std::shared_ptr<ImageInfo> info = image->getImageInfo();

    VexOrientStruct orientation{1, 0, 0};
    {
        // The columns are the rows of the page turned a quarter clockwise
        // (row x of the turned page is column x of this one). Turning the
        // binarised page, rather than binarising a turned copy, costs one
        // binarisation and no grey quarter turn, and both lists come from
        // the same bits.
        const std::size_t width = bitmap->getWidth();
        const std::size_t height = bitmap->getHeight();
        std::vector<std::uint8_t> ink = packedInk(bitmap);
        const std::vector<std::vector<std::uint32_t>> columnRuns =
            ImageConverter::binaryImage2Runs(turnedClockwise(ink, width, height), height);
        const std::vector<std::vector<std::uint32_t>> rowRuns = ImageConverter::binaryImage2Runs(ink, width);
        ink = {};
        ImageRuns runs(info->width, info->height, info->xdpi, info->ydpi, rowRuns, columnRuns);

        const VexDetectSettingsStruct settings{m_Mode};
        auto debug = std::make_unique<VexDRDebugStruct>();
        VexAQADetectRotation(&runs, &settings, &orientation, debug.get());
    }

    const RotationMode mode = convert2RotationMode(orientation.orientation);
    // "RotationResult" holds the turn alone, as callers read it; the
    // decision's confidence goes to the log.
    Tracer::getInstance().traceEvent(
        Tracer::debug, orientation.confidence > 0
                           ? "Orientation " + std::to_string(orientation.orientation) + ", confidence " +
                                 std::to_string(orientation.confidence) + " (axis " +
                                 std::to_string(orientation.axisConfidence) + ")"
                           : std::string("Orientation undecided: the page is left as it is"));
    results[m_ResultKey] = std::to_string(static_cast<int>(mode));
    if (mode == RotationNone)
        return image;
    TransformationImageFilter turn;
    Results turnResults;
    turn.setRotation(static_cast<unsigned>(convertRotationMode2Orientation(mode) - 1));
    return turn.run(image, turnResults);
}

WsxImageFilter::Settings AutoRotationImageFilter::getDefaultSettings()
{
    return {{m_ModeKey, "0"}};
}
} // namespace wsximaging
