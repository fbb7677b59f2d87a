// One functional unit of a scanner device (flatbed, transparency unit or
// document feeder) and its properties.
//
// Values SANE knows (resolution, depth, mode, geometry, duplex, the paper
// sensor) come from the device; those it has no notion of (the document type,
// the page orientation, the scan area and its unit) are kept by the layer per
// unit and applied when a scan starts. Setters act only while the unit is the
// selected one.
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"

#include <memory>
#include <optional>
#include <vector>

namespace platform
{
class DeviceCore;

class ScannerFunctionalUnit
{
public:
    ScannerFunctionalUnit(std::shared_ptr<DeviceCore> core, FunctionalUnitType type);

    FunctionalUnitType type() const { return m_Type; }

    std::vector<int> supportedResolutions() const;
    int resolution() const;
    /// The smallest supported resolution of at least `dpi`.
    void setResolution(int dpi);

    int bitDepth() const;
    void setBitDepth(int depth);

    /// The pixel data types offered; none when the device has no list.
    std::optional<std::vector<int>> supportedPixelDataTypes() const;
    int pixelDataType() const;
    void setPixelDataType(int type);

    /// The largest scan area, in inches (the unit of every size and area).
    Size physicalSize() const;
    void setScanArea(const Rect& area);

    /// Paper-size codes (flatbed and feeder only; empty for other units).
    std::vector<int> supportedDocumentTypes() const;
    int documentType() const;
    void setDocumentType(int code);

    /// Feeder only.
    bool duplexScanningEnabled() const;
    void setDuplexScanningEnabled(bool enabled);
    /// The paper sensor when the device has one, else true until a scan
    /// found the feeder empty (then false until that scan's end was reported).
    bool documentLoaded() const;

    /// EXIF orientation codes (1 to 8) applied to feeder pages.
    int oddPageOrientation() const;
    void setOddPageOrientation(int orientation);
    void setEvenPageOrientation(int orientation);

private:
    std::shared_ptr<DeviceCore> m_Core;
    FunctionalUnitType m_Type;
};
} // namespace platform
