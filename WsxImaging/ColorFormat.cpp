#include "WsxImaging/ColorFormat.h"

namespace wsximaging
{
bool ColorFormat::operator==(const ColorFormat& other) const
{
    return photometric == other.photometric && bitsPerComponent == other.bitsPerComponent &&
           components == other.components;
}

bool ColorFormat::isBitonal() const
{
    return (photometric == PhotometricMinIsWhite || photometric == PhotometricMinIsBlack) && bitsPerComponent == 1 &&
           components == 1;
}
} // namespace wsximaging
