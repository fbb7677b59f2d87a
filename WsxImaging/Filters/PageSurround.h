// The dark surround of a grey or colour page: a page photographed or
// book-scanned on a dark table, a sheet on a scanner's black lid.
//
// The adaptive binarisation that makes every bitonal copy compares each
// pixel with its neighbourhood, so a wide, even dark area comes out white
// but for its rim, and a border search on that copy finds no border. Where
// the grey page shows a surround, the border search needs a copy in which
// the surround is ink, as a bitonal scan would show it.
#pragma once

#include "WsxImaging/VexKelvara/Sources/KvrBorders.h"
#include "WsxImaging/WsxImage.h"

#include <memory>

namespace wsximaging
{
/// A bitonal copy of a grey or colour page in which only its dark surround
/// is black: each line of a dark side is followed inward from the edge (or
/// from past a light patch lying on the surround) while it stays near that
/// line's own dark level, so the page's shading and print stay white; a
/// patch narrower than a sixteenth of the side (a glare, a finger) takes
/// the depth of the lines around it. Null when the page shows no surround:
/// fewer than two of its sides are dark along their outermost lines (a
/// printed band or picture running off one edge is part of the page), or
/// the dark sides are not clearly darker than the paper. Throws
/// std::bad_cast for an image that is not bitmap-backed.
std::shared_ptr<WsxImage> surroundAsInk(const std::shared_ptr<WsxImage>& image);

/// The border widths (left, top, right, bottom) narrowed so that no text
/// of `image` falls in them: a border found on the surround copy may reach
/// into a shaded part of the page (a photographed page darkens towards its
/// curved or shadowed edge). Text is what the page's own bitonal copy (of
/// each border and its neighbourhood) shows as letter-sized pieces with two neighbours of like height
/// beside them on a line; the grain of a desk or the rim of the sheet
/// leaves no such rows. A side pulled back stops four letter heights short
/// of its outermost text.
tagRECT withTextKept(const std::shared_ptr<WsxImage>& image, tagRECT borders);
} // namespace wsximaging
