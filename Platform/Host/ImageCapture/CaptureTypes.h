// Value types of the image-capture layer: functional units, pixel data types
// and what a unit reports about itself.
#pragma once

#include "Platform/Imaging/Graphics/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace platform
{
enum class FunctionalUnitType : int
{
    Flatbed = 0,
    PositiveTransparency = 1,
    NegativeTransparency = 2,
    DocumentFeeder = 3
};

enum class PixelDataType : int
{
    BlackAndWhite = 0,
    Gray = 1,
    RGB = 2
};

/// What the device tells about its selected unit.
struct UnitProperties
{
    std::vector<int> resolutions; // ascending
    int resolution = 0;
    int bitDepth = 8;
    /// The pixel data types the unit offers; none when it has no list.
    std::optional<std::vector<int>> pixelDataTypes;
    int pixelDataType = static_cast<int>(PixelDataType::RGB);
    /// Largest scan area, in inches; 0 x 0 when the device gives no geometry.
    Size physicalSize;
    bool supportsDuplex = false;
    bool duplexEnabled = false;
    /// The device's paper sensor, when it has one.
    std::optional<bool> paperSensor;
};

/// What a scan writes and how many pages it takes, handed to the device
/// with the scan request.
struct ScanSettings
{
    /// 0: pages are written as files into the folder.
    int transferMode = 0;
    /// The downloads folder; it is never created.
    std::string folder;
    /// Page files are named this, a page number and the type's extension.
    std::string documentName = "O_";
    /// The type identifier (a MIME type) of the page files; TIFF when empty.
    std::string typeIdentifier;
    /// The compression of the page files (the storage's default when 0).
    int compression = 0;
    /// Pages the scan stops after (0: no limit). The device stops feeding
    /// there, so no sheet beyond the limit is pulled in.
    unsigned maxPages = 0;
};

/// Unit values the layer keeps itself (SANE has no notion of them) and
/// applies when a scan starts.
struct UnitSettings
{
    int documentType = 0;
    int oddOrientation = 1;
    int evenOrientation = 1;
    std::optional<Rect> scanArea;
};

/// What discovery knows of a device.
struct DiscoveredDevice
{
    std::string saneName;
    std::string vendor;
    std::string model;
    std::string type;
    /// "vendor model"; a second device of the same make carries its SANE
    /// name in brackets as well.
    std::string displayName;
};
} // namespace platform
