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
        std::vector<std::uint8_t> ink = ImageConverter::convertImageToInkBuffer(bitmap);
        auto columnRuns = ImageConverter::binaryImage2ColumnRuns(ink, bitmap->getWidth(), bitmap->getHeight());
        auto rowRuns = ImageConverter::binaryImage2Runs(ink, bitmap->getWidth());
        ink = {};
        ImageRuns runs(info->width, info->height, info->xdpi, info->ydpi, std::move(rowRuns), std::move(columnRuns));

        const VexDetectSettingsStruct settings{m_Mode};
        auto debug = std::make_unique<VexDRDebugStruct>();
        VexAQADetectRotation(&runs, &settings, &orientation, debug.get());
    }

    const RotationMode mode = convert2RotationMode(orientation.orientation);
    // "RotationResult" holds the turn alone, as callers read it; the
    // decision's confidence goes to the log.
    Tracer::getInstance().traceEvent(
        Tracer::debug, orientation.confidence > 0 ? "Orientation " + std::to_string(orientation.orientation) +
                                                        ", confidence " + std::to_string(orientation.confidence) +
                                                        " (axis " + std::to_string(orientation.axisConfidence) + ")"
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
