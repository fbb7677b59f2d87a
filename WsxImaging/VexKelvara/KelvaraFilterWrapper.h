// What the engine filter wrappers share: a whole run holds the engine session
// lock, every negative engine result becomes std::exception (an image made
// before the failure is destroyed first), results are written in the
// wrappers' formats, and a page gets new margins (positive margins add white
// space, negative ones cut).
#pragma once

#include "WsxImaging/VexKelvara/KelvaraImage.h"
#include "WsxImaging/VexKelvara/KelvaraLib.h"

#include <map>
#include <memory>
#include <string>

namespace kelvara
{
using Results = std::map<std::string, std::string>;

/// Held for a wrapper's whole run: the engine session lock, released on
/// every path (also when an exception leaves the run).
using FilterRun = KelvaraLib::Session;

/// "SkewAngle" text of a skew in tenths of a degree: degrees with one
/// decimal ("2.3", "-0.5", "0.0").
std::string formatSkewAngle(int tenths);

/// Writes "LeftMargin", "TopMargin", "RightMargin" and "BottomMargin",
/// replacing values already there.
void writeMargins(Results& results, int left, int top, int right, int bottom);

/// A new image of (W + left + right) x (H + top + bottom) with the page's
/// resolutions holding the page at (max(left, 0), max(top, 0)); empty when
/// all four margins are 0. Throws std::exception when the engine refuses
/// (the new image is released first) or when a side leaves 1 to 32767.
std::shared_ptr<KelvaraImage> cropImageWithMargins(const std::shared_ptr<KelvaraImage>& image, int left, int top,
                                                   int right, int bottom);
} // namespace kelvara
