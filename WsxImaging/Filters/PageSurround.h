// The dark surround of a grey or colour page: a page photographed or
// book-scanned on a dark table, a sheet on a scanner's black lid.
//
// The adaptive binarisation that makes every bitonal copy compares each
// pixel with its neighbourhood, so a wide, even dark area comes out white
// but for its rim, and a border search on that copy finds no border. Where
// the grey page shows a surround, the border search needs a copy in which
// the surround is ink, as a bitonal scan would show it.
#pragma once

#include "WsxImaging/WsxImage.h"

#include <memory>

namespace wsximaging
{
/// A bitonal copy of a grey or colour page with its dark surround black:
/// every pixel darker than the level halfway between the surround and the
/// paper is ink. Null when the page shows no surround: fewer than two of its
/// sides are dark along their outermost lines (a printed band or picture
/// running off one edge is part of the page), or the dark sides are not
/// clearly darker than the paper. Throws std::bad_cast for an image that is
/// not bitmap-backed.
std::shared_ptr<WsxImage> surroundAsInk(const std::shared_ptr<WsxImage>& image);
} // namespace wsximaging
