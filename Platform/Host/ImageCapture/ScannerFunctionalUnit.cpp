#include "Platform/Host/ImageCapture/ScannerFunctionalUnit.h"

#include "Platform/Host/ImageCapture/DeviceCore.h"
#include "Platform/Host/ImageCapture/PaperSizes.h"
#include "Platform/Host/ImageCapture/UnitModel.h"

namespace platform
{
namespace
{
constexpr double kMmPerInch = 25.4;

bool takesPaper(FunctionalUnitType type)
{
    return type == FunctionalUnitType::Flatbed || type == FunctionalUnitType::DocumentFeeder;
}
} // namespace

ScannerFunctionalUnit::ScannerFunctionalUnit(std::shared_ptr<DeviceCore> core, FunctionalUnitType type)
    : m_Core(std::move(core)), m_Type(type)
{
}

std::vector<int> ScannerFunctionalUnit::supportedResolutions() const
{
    return m_Core->properties(m_Type).resolutions;
}

int ScannerFunctionalUnit::resolution() const
{
    return m_Core->properties(m_Type).resolution;
}

void ScannerFunctionalUnit::setResolution(int dpi)
{
    m_Core->changeOptions(m_Type, [dpi](SaneOptions& options) { saneunit::setResolution(options, dpi); });
}

int ScannerFunctionalUnit::bitDepth() const
{
    return m_Core->properties(m_Type).bitDepth;
}

void ScannerFunctionalUnit::setBitDepth(int depth)
{
    m_Core->changeOptions(m_Type, [depth](SaneOptions& options) { saneunit::setBitDepth(options, depth); });
}

std::optional<std::vector<int>> ScannerFunctionalUnit::supportedPixelDataTypes() const
{
    return m_Core->properties(m_Type).pixelDataTypes;
}

int ScannerFunctionalUnit::pixelDataType() const
{
    return m_Core->properties(m_Type).pixelDataType;
}

void ScannerFunctionalUnit::setPixelDataType(int type)
{
    m_Core->changeOptions(m_Type, [type](SaneOptions& options) { saneunit::setPixelDataType(options, type); });
}

Size ScannerFunctionalUnit::physicalSize() const
{
    return m_Core->properties(m_Type).physicalSize;
}

void ScannerFunctionalUnit::setScanArea(const Rect& area)
{
    m_Core->updateSettings(m_Type, [area](UnitSettings& s) { s.scanArea = area.standardized(); });
}

std::vector<int> ScannerFunctionalUnit::supportedDocumentTypes() const
{
    if (!takesPaper(m_Type))
        return {};
    const Size size = physicalSize();
    return documentTypesFitting(size.width * kMmPerInch, size.height * kMmPerInch);
}

int ScannerFunctionalUnit::documentType() const
{
    return takesPaper(m_Type) ? m_Core->settings(m_Type).documentType : 0;
}

void ScannerFunctionalUnit::setDocumentType(int code)
{
    if (!takesPaper(m_Type))
        return;
    m_Core->updateSettings(m_Type, [code](UnitSettings& s) { s.documentType = code; });
}

bool ScannerFunctionalUnit::duplexScanningEnabled() const
{
    return m_Type == FunctionalUnitType::DocumentFeeder && m_Core->properties(m_Type).duplexEnabled;
}

void ScannerFunctionalUnit::setDuplexScanningEnabled(bool enabled)
{
    if (m_Type != FunctionalUnitType::DocumentFeeder)
        return;
    m_Core->changeOptions(m_Type, [enabled](SaneOptions& options) { saneunit::setDuplex(options, enabled); });
}

bool ScannerFunctionalUnit::documentLoaded() const
{
    return m_Type == FunctionalUnitType::DocumentFeeder && m_Core->documentLoaded(m_Type);
}

int ScannerFunctionalUnit::oddPageOrientation() const
{
    return m_Core->settings(m_Type).oddOrientation;
}

void ScannerFunctionalUnit::setOddPageOrientation(int orientation)
{
    if (orientation < 1 || orientation > 8)
        return;
    m_Core->updateSettings(m_Type, [orientation](UnitSettings& s) { s.oddOrientation = orientation; });
}

void ScannerFunctionalUnit::setEvenPageOrientation(int orientation)
{
    if (orientation < 1 || orientation > 8)
        return;
    m_Core->updateSettings(m_Type, [orientation](UnitSettings& s) { s.evenOrientation = orientation; });
}
} // namespace platform
