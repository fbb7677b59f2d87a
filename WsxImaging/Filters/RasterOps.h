// Pixel loops behind the bitmap helpers: conversion of any bitmap layout to
// one of the two working layouts (8-bit grey, or 32-bit R, G, B, unused),
// exact quarter turns, resampling to a new size, rotation by any angle and
// per-channel lookup tables. They work on plain row-major buffers so that
// they stay fast and easy to test; the bitmap helpers wrap them.
//
// These belong in the platform drawing layer once it offers the same speed;
// until then the filters call them directly.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace wsximaging
{
namespace raster
{
/// A read-only view on working pixels: `channels` bytes a pixel (1 grey,
/// 4 R, G, B, unused), rows `stride` bytes apart.
struct ConstView
{
    const std::uint8_t* data = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t stride = 0;
    int channels = 1;

    const std::uint8_t* row(std::size_t y) const { return data + y * stride; }
};

/// The working layout of `bitmap`: Gray8 for grey sources (1-bit ones
/// expanded to 0 and 255), RGBX32 for everything else (palettes looked up,
/// alpha flattened over white, the unused byte set to 255). A bitmap that is
/// already Gray8 or RGBX32 is returned itself, without a copy.
platform::BitmapRef toWorkingLayout(const platform::BitmapRef& bitmap);
/// A view on a bitmap in a working layout; throws std::invalid_argument for
/// any other layout.
ConstView viewOf(const platform::Bitmap& bitmap);

/// A new bitmap of the view turned by a quarter-turn code: 1 clockwise,
/// 2 half turn, 3 counter-clockwise, anything else a plain copy.
platform::BitmapRef quarterTurn(const ConstView& source, int code);
/// A new bitmap of the view resampled to `width` x `height` (both at least
/// 1): area averaging along an axis that shrinks, linear interpolation
/// along one that grows.
platform::BitmapRef resize(const ConstView& source, std::size_t width, std::size_t height);
/// A new bitmap of `width` x `height` that shows the view turned by
/// `radians` (positive: counter-clockwise for the viewer) about its centre,
/// the source's centre on the canvas's centre; bilinear interpolation; the
/// parts the picture does not cover stay 0.
platform::BitmapRef rotate(const ConstView& source, double radians, std::size_t width, std::size_t height);
/// A new bitmap of the view with every colour channel (never the unused
/// byte) passed through `table`.
platform::BitmapRef applyLookupTable(const ConstView& source, const std::array<std::uint8_t, 256>& table);
/// A new 8-bit grey bitmap of the view, colour turned to grey by
/// (77 R + 150 G + 29 B + 128) >> 8.
platform::BitmapRef toGray(const ConstView& source);
/// A new 8-bit grey bitmap of the view's grey: 255 where it is at least
/// `level`, else 0.
platform::BitmapRef threshold(const ConstView& source, int level);
} // namespace raster
} // namespace wsximaging
