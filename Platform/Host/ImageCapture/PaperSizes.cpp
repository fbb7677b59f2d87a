#include "Platform/Host/ImageCapture/PaperSizes.h"

#include <map>

namespace platform
{
namespace
{
constexpr double kInch = 25.4;

// ISO 216 (A), ISO 269 (C), ISO 216 B, JIS P 0138 B, North American and
// photographic sizes. Plain "B3" to "B6" are the ISO sizes; "10" is A10.
const std::map<int, PaperSizeMm>& sizeTable()
{
    static const std::map<int, PaperSizeMm> table = {
        {1, {210, 297}},                    // A4
        {2, {176, 250}},                    // B5
        {3, {8.5 * kInch, 11 * kInch}},     // US Letter
        {4, {8.5 * kInch, 14 * kInch}},     // US Legal
        {5, {148, 210}},                    // A5
        {6, {250, 353}},                    // B4
        {7, {125, 176}},                    // B6
        {9, {11 * kInch, 17 * kInch}},      // US Ledger
        {10, {7.25 * kInch, 10.5 * kInch}}, // US Executive
        {11, {297, 420}},                   // A3
        {12, {353, 500}},                   // B3
        {13, {105, 148}},                   // A6
        {14, {229, 324}},                   // C4
        {15, {162, 229}},                   // C5
        {16, {114, 162}},                   // C6
        {17, {1682, 2378}},                 // 4A0
        {18, {1189, 1682}},                 // 2A0
        {19, {841, 1189}},                  // A0
        {20, {594, 841}},                   // A1
        {21, {420, 594}},                   // A2
        {22, {74, 105}},                    // A7
        {23, {52, 74}},                     // A8
        {24, {37, 52}},                     // A9
        {25, {26, 37}},                     // A10
        {26, {1000, 1414}},                 // ISO B0
        {27, {707, 1000}},                  // ISO B1
        {28, {500, 707}},                   // ISO B2
        {29, {176, 250}},                   // ISO B5
        {30, {88, 125}},                    // ISO B7
        {31, {62, 88}},                     // ISO B8
        {32, {44, 62}},                     // ISO B9
        {33, {31, 44}},                     // ISO B10
        {34, {1030, 1456}},                 // JIS B0
        {35, {728, 1030}},                  // JIS B1
        {36, {515, 728}},                   // JIS B2
        {37, {364, 515}},                   // JIS B3
        {38, {257, 364}},                   // JIS B4
        {39, {128, 182}},                   // JIS B6
        {40, {91, 128}},                    // JIS B7
        {41, {64, 91}},                     // JIS B8
        {42, {45, 64}},                     // JIS B9
        {43, {32, 45}},                     // JIS B10
        {44, {917, 1297}},                  // C0
        {45, {648, 917}},                   // C1
        {46, {458, 648}},                   // C2
        {47, {324, 458}},                   // C3
        {48, {81, 114}},                    // C7
        {49, {57, 81}},                     // C8
        {50, {40, 57}},                     // C9
        {51, {28, 40}},                     // C10
        {52, {5.5 * kInch, 8.5 * kInch}},   // US Statement
        {53, {3.5 * kInch, 2 * kInch}},     // Business Card
        {60, {3.25 * kInch, 4.75 * kInch}}, // E
        {61, {3.5 * kInch, 5 * kInch}},     // 3R
        {62, {4 * kInch, 6 * kInch}},       // 4R
        {63, {5 * kInch, 7 * kInch}},       // 5R
        {64, {6 * kInch, 8 * kInch}},       // 6R
        {65, {8 * kInch, 10 * kInch}},      // 8R
        {66, {8 * kInch, 12 * kInch}},      // S 8R
        {67, {10 * kInch, 12 * kInch}},     // 10R
        {68, {10 * kInch, 15 * kInch}},     // S 10R
        {69, {11 * kInch, 14 * kInch}},     // 11R
        {70, {12 * kInch, 15 * kInch}},     // 12R
        {71, {12 * kInch, 18 * kInch}},     // S 12R
        // 72 to 78 are film formats: not offered for paper.
    };
    return table;
}
} // namespace

std::optional<PaperSizeMm> paperSizeOfDocumentType(int code)
{
    const auto& table = sizeTable();
    auto found = table.find(code);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

std::vector<int> documentTypesFitting(double widthMm, double heightMm)
{
    constexpr double kTolerance = 1.0;
    std::vector<int> codes{0};
    for (const auto& entry : sizeTable())
        if (entry.second.width <= widthMm + kTolerance && entry.second.height <= heightMm + kTolerance)
            codes.push_back(entry.first);
    return codes;
}
} // namespace platform
