// The barcode engine over ZXing-cpp. It reads every requested symbology on
// the whole page and on copies reduced three and nine times (what one plain
// ZXing read with its reduced copies reaches, on photographs too), and on a
// mostly dark page also on the inverted page. Then it looks in windows
// around the places the page read left unexplained: Data Matrix and Aztec
// symbols away from the centre (their readers look only about the centre of
// an image), thin linear symbols (enlarged three times across their bars)
// and light-on-dark symbols on a light page (inverted). A page of more than
// 44 million pixels, and each of its reduced copies, is read only in its
// content areas (ContentAreas.h: the print on it, not its paper and grain,
// in windows of at most 16 million pixels, or tiles overlapping by 1024
// pixels): ZXing's work stays a bounded cost a pixel on any page. Results
// come sorted top to bottom, then left to right.
// Reads keep no state between calls, so one engine object serves one read
// at a time and engines on different threads never meet.
#pragma once

#include "WsxImaging/BarcodeEngines/BarcodeEngineInterface.h"

#include <ZXing/BarcodeFormat.h>

#include <map>

namespace wsximaging
{
namespace barcode
{
/// The ZXing formats behind each readable BarcodeType. The add-on types 21
/// and 22 stand for the EAN/UPC formats that carry them; GS1-128 (32) is
/// Code 128 with the GS1 symbology identifier. Type 0 maps to no format.
const std::map<BarcodeType, ZXing::BarcodeFormats>& symMapWSX2ZXing();
/// The formats of `type`; none for a type not in the table.
ZXing::BarcodeFormats convertSymbology(BarcodeType type);
/// The smallest BarcodeType whose formats are exactly `format`; 0 when none.
BarcodeType convertSymbology(ZXing::BarcodeFormat format);

class ZxingBarcodeEngine : public BarcodeEngineInterface
{
public:
    BarcodeInfos readBarcodes(const std::shared_ptr<WsxImage>& page) override;
    /// The keys of symMapWSX2ZXing in ascending order (0 included).
    std::vector<BarcodeType> getSupportedSymbologies() override;
    void setRequiredSymbologies(const std::vector<BarcodeType>& types) override;
    /// What setRequiredSymbologies gave it.
    const std::vector<BarcodeType>& getRequiredSymbologies() const { return m_RequiredSymbologies; }

private:
    std::vector<BarcodeType> m_RequiredSymbologies;
};

/// What a reader reported for one symbol, in page pixels.
struct DecodedSymbol
{
    ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None;
    std::string text;
    std::string symbologyIdentifier;
    int left = 0, top = 0, width = 0, height = 0;
    int orientation = 0; // degrees, clockwise for the viewer
};

/// The results for the requested types (-1 among them: all): GS1-128 told
/// apart from Code 128, EAN/UPC add-ons split off their main symbol (and the
/// same symbol read without its add-on dropped), symbols of types not asked
/// for dropped, confidence 100, sorted by PosY then PosX.
BarcodeInfos toBarcodeInfos(const std::vector<DecodedSymbol>& symbols, const std::vector<BarcodeType>& wanted);
} // namespace barcode
} // namespace wsximaging
