// The text of a MaxiCode message: the structured carrier message of modes 2
// (numeric postal code) and 3 (alphanumeric postal code) and the character
// sets A to E of the data, with their shifts, latches and locks, numeric
// runs and ECI designators.
#pragma once

#include "WsxImaging/BarcodeEngines/MaxiCodeCodewords.h"

#include <string>

namespace wsximaging
{
namespace barcode
{
namespace maxicode
{
/// The text of `message` in UTF-8.
/// - Modes 2 and 3: the postal code (mode 2: its digits, as many as the
///   symbol gives; mode 3: six characters, trailing blanks dropped), the
///   three-digit country code and the three-digit class of service, each
///   followed by a GS (0x1D), then the secondary message. When the secondary
///   message opens with the header "[)>" RS "01" GS and a two-character
///   version, the fields stand after that header instead, where the carrier
///   message belongs in such a transfer.
/// - Modes 4, 5 and 6: the data of the primary and the secondary message.
/// Characters are ISO 8859-1 unless an ECI designator names another
/// character set (those that iconv knows; any other is read as ISO 8859-1).
/// Padding and the place of a symbol in a structured append are dropped; FS,
/// GS, RS and the other control characters stay.
std::string messageText(const Message& message);
} // namespace maxicode
} // namespace barcode
} // namespace wsximaging
