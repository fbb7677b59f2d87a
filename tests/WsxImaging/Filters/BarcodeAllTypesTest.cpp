// One A4 page at 300 dpi with a symbol of every symbology the barcode
// filter names (the EAN-13 and UPC-A symbols carry the two add-ons), among
// lines of text, printed and scanned lightly: read with "Symbologies" -1,
// both engines together find every symbol exactly once, in its place, and
// nothing else.
#include "tests/support/BarcodePages.h"

#include <gtest/gtest.h>

#include <set>

TEST(BarcodeAllTypes, EverySymbologyOnOnePageIsFoundOnce)
{
    TempDir dir;
    const barcodepages::Page page = barcodepages::draw("all", 300, 0, "gain=1,blur=0.7,noise=8,jpeg=60", dir);
    // Every BarcodeType but 0 (no symbology) and 33 (read as 7) is placed.
    std::set<int> types;
    for (const barcodepages::Symbol& s : page.placed)
        types.insert(s.type);
    EXPECT_EQ(types, (std::set<int>{1,  2,  3,  4,  7,  8,  12, 13, 14, 15, 16, 18, 21,
                                    22, 30, 31, 32, 36, 37, 38, 39, 40, 41, 42, 43}));

    // Placed boxes hold zint's printed digits and the add-ons beside the
    // bars; the readers box the bars (ZXing's linear readers: the rows they
    // read), so a read box must lie within its placed one.
    EXPECT_EQ(barcodepages::differences(page.placed, barcodepages::read(page, "-1"), 6, barcodepages::Fit::Within), "");
}
