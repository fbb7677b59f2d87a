// How the options of a SANE device map to functional units and their
// properties.
//
// Sources become units by their names: "Flatbed", "Platen" and "Normal" are the
// flatbed; "ADF", "Feeder" and "Document Feeder" the feeder ("Duplex" in the
// name marks the two-sided variant); "Transparency", "TPU", "Film", "Slide"
// and "Positive" the transparency unit; "Negative" the negative unit. A device
// without a source option has one flatbed. Modes become pixel data types by
// name as well; a device without a line-art mode but with a depth of 1 scans
// black and white as grey at 1 bit. All functions run on the device's worker
// (a lost helper throws HelperLost).
#pragma once

#include "Platform/Host/ImageCapture/CaptureTypes.h"
#include "Platform/Host/ImageCapture/SaneOptions.h"

#include <string>
#include <vector>

namespace platform
{
namespace saneunit
{
struct SourceChoice
{
    FunctionalUnitType type;
    bool duplex;
    std::string value;
};

/// The classified values of the source option, first value per unit and
/// side variant, in the option's order.
std::vector<SourceChoice> sourceChoices(const SaneOptions& options);

/// The unit types the device offers, in the order its source list names them.
std::vector<FunctionalUnitType> unitTypes(const SaneOptions& options);

/// The unit the current source stands for.
FunctionalUnitType selectedUnit(const SaneOptions& options);

/// The properties of the selected unit.
UnitProperties readProperties(SaneOptions& options, RemoteSaneDevice& device);

/// Selects `type` (the one-sided feeder when there is a choice); false when
/// the device has no such unit or refused it.
bool selectUnit(SaneOptions& options, FunctionalUnitType type);

/// Switches two-sided feeding on or off, when the device has it.
void setDuplex(SaneOptions& options, bool enabled);

/// Sets the smallest supported resolution of at least `dpi` (the largest
/// when `dpi` is above all of them).
void setResolution(SaneOptions& options, int dpi);

/// Sets the mode for `type` and the depth that goes with it.
void setPixelDataType(SaneOptions& options, int type);

/// Sets the depth when the device offers it (never more than 8).
void setBitDepth(SaneOptions& options, int depth);

/// Writes the scan area (inches, from the top-left corner), cut to the
/// device's ranges; also the page size options of feeders that have them.
void setScanArea(SaneOptions& options, const Rect& areaInches, bool setPageSize);

/// The resolution list a range offers: the usual values inside it.
std::vector<int> resolutionsInRange(double min, double max, double quant);
} // namespace saneunit
} // namespace platform
