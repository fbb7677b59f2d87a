// Geometry and colour operations on platform bitmaps that the rotation and
// size, crop, colour and deskew filters do their pixel work with. Each
// returns a new bitmap (UpdateBrightnessContrast may return its argument)
// in the layout it read: 8-bit grey, 24-bit R, G, B or 32-bit R, G, B,
// unused as the source has it (a colour page is not widened before every
// operation); 1-bit grey sources become 8-bit grey, palette and alpha
// sources 32-bit R, G, B, unused, alpha flattened over white.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/Geometry.h"

#include <cstdint>
#include <string>
#include <utility>

namespace wsximaging
{
/// The size of a w x h picture asked for rw x rh: 0 for one side keeps the
/// aspect ratio from the other, 0 for both (or a negative request) keeps the
/// size. Computed in 64 bits; a result side that does not fit in an int or
/// an empty source gives the source's size.
std::pair<int, int> getScaled(int w, int h, int rw, int rh);

/// Throws WsxException -31 before any pixel memory is taken when a result of
/// width x height would break the limits every decoded image obeys (32767
/// pixels a side, 2^28 pixels): what a filter writes must be readable again.
/// `what` names the request in the details.
void checkOutputSize(std::int64_t width, std::int64_t height, const std::string& what);

/// Brightness 0-255 as the colour controls' bias: min(b, 255) / 255 x 2 - 1.
float convertBrightness(int brightness);
/// Contrast 0-255 as the colour controls' factor: with k' = min(k, 255),
/// (k' - 127) / 127 x 3 + 1 above 126, else k' / 127.
float convertContrast(int contrast);

class CGImageEx
{
public:
    /// Cuts `crop` out of `image` (pixel rectangle from the top-left corner,
    /// when given), scales it to getScaled(rw, rh) and turns it by the
    /// quarter-turn code (1 clockwise, 2 half turn, 3 counter-clockwise,
    /// anything else no turn). A reduction is low-pass filtered (Lanczos,
    /// widened with the reduction), so fine patterns fade instead of
    /// turning into moire; an enlargement interpolates linearly. Always a
    /// new bitmap. Throws
    /// std::invalid_argument when the crop does not overlap the image, and
    /// WsxException -31 for a result beyond the image limits.
    static platform::BitmapRef Transform(const platform::BitmapRef& image, const platform::Rect* crop, int code, int rw,
                                         int rh);
    /// `image` turned by `degrees` (counter-clockwise for the viewer) about
    /// its centre, on a canvas of W|cos| + H|sin| by W|sin| + H|cos| pixels
    /// that holds the whole picture; uncovered parts stay black. The canvas
    /// size goes to `outWidth` and `outHeight`. A canvas beyond the image
    /// limits throws WsxException -31.
    static platform::BitmapRef Rotate(const platform::BitmapRef& image, double degrees, int& outWidth, int& outHeight);
    /// `image` with brightness and contrast changed per colour channel:
    /// v' = (v - 0.5) x contrast + 0.5 + brightness, clamped, with the
    /// mappings above. 0 and 127 both leave a value unchanged; when both do,
    /// `image` itself is returned.
    static platform::BitmapRef UpdateBrightnessContrast(const platform::BitmapRef& image, int brightness, int contrast);
};
} // namespace wsximaging
