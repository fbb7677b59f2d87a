// Sizes of the paper-size codes that functional units report as document
// types. SANE has no notion of paper sizes, so the layer offers every size
// that fits the unit's scan area and scans a feeder page at the chosen size.
#pragma once

#include <optional>
#include <vector>

namespace platform
{
struct PaperSizeMm
{
    double width = 0;
    double height = 0;
};

/// The size (portrait, in millimetres) of a document-type code; none for
/// code 0 (the whole scan area), film formats and codes without a size.
std::optional<PaperSizeMm> paperSizeOfDocumentType(int code);

/// Code 0 and every code, ascending, whose size fits into a scan area of
/// `widthMm` x `heightMm` (1 mm tolerance).
std::vector<int> documentTypesFitting(double widthMm, double heightMm);
} // namespace platform
