// The resampling core of the imaging library: every change of size, turn
// and interpolated read of pixels goes through here, for the drawing context
// (BitmapContext::drawImage) and the filters alike.
//
//   Resizing       resample (into memory), resize (a new bitmap)
//   Sampling       sampleLine: points along a line, for any affine map
//   Turning        quarterTurn (exact), rotate (any angle, bilinear)
//
// Sources are ImageViews with adjacent pixels; the resizing of a bitmap in a
// layout other than its own converts only the rows the weights need. Weights
// are fixed-point with 14 bits of fraction (point samples: 12 bits at 256
// sub-pixel phases) and every output's weights add up to one exactly, so a
// flat picture stays flat.
#pragma once

#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/ImageView.h"

#include <cstddef>
#include <cstdint>

namespace platform
{
enum class ResamplingKernel
{
    /// The source pixel whose area holds the target pixel's centre.
    Nearest,
    /// Linear interpolation; when reducing, the tent widens with the
    /// reduction, so that every source pixel contributes.
    Linear,
    /// Catmull-Rom cubic, widened with the reduction like Linear.
    CatmullRom,
    /// The average of the source area each target pixel covers when
    /// reducing; linear interpolation between the nearest centres when
    /// enlarging.
    AreaAverage,
    /// Lanczos with three lobes when reducing, widened with the reduction:
    /// a low-pass close to the ideal one, so that detail finer than the
    /// target's pixels fades to its mean instead of coming back as moire
    /// (a box average lets much of it through). Edges get a slight
    /// overshoot, which keeps thin strokes dark. Enlarging is AreaAverage's
    /// linear interpolation, pixel for pixel.
    Lanczos
};

/// Resamples `source` to `width` x `height` pixels of the same layout into
/// `target`, rows `targetRowStride` bytes apart.
///
/// Notes:
///   1. Separable: columns first (contiguous rows, which the compiler
///      vectorises), kept with 8 bits of fraction, then along each row.
///   2. Premultiplied colour is cut to its alpha afterwards.
///   3. Throws std::invalid_argument for a view whose pixels are not adjacent
///      or an empty target size.
void resample(const ImageView& source, std::uint8_t* target, std::size_t targetRowStride, std::size_t width,
              std::size_t height, ResamplingKernel kernel);
/// The same for a bitmap read in `layout` (see PixelRows.h); the bitmap's
/// own rows are used when they are in that layout already, else each row is
/// converted once, when the weights first reach it.
void resample(const Bitmap& source, RowLayout layout, std::uint8_t* target, std::size_t targetRowStride,
              std::size_t width, std::size_t height, ResamplingKernel kernel);
/// A new bitmap of the view resampled to `width` x `height` (see resample).
BitmapRef resize(const ImageView& source, std::size_t width, std::size_t height, ResamplingKernel kernel);

/// Samples the points origin + k x step, k = begin .. end - 1, of the view
/// (source pixel coordinates, pixel (i, j) covering [i, i+1) x [j, j+1))
/// into `out`, one pixel of the view's layout each. Nearest,
/// bilinear, or bicubic (Catmull-Rom) for CatmullRom; AreaAverage and
/// Lanczos sample bilinearly. Neighbours beyond the edge repeat the edge.
///
/// Notes:
///   1. Every point must lie inside the view: the caller finds the run of
///      target pixels whose centres map inside. Each point is computed from
///      the origin, so a run gives the same samples as its single points.
///   2. Premultiplied colour is cut to its alpha.
void sampleLine(const ImageView& source, Point origin, Point step, std::size_t begin, std::size_t end,
                ResamplingKernel kernel, std::uint8_t* out);

/// A new bitmap of the view turned by a quarter-turn code: 1 clockwise,
/// 2 half turn, 3 counter-clockwise, anything else a plain copy. Exact.
BitmapRef quarterTurn(const ImageView& source, int code);
/// A new bitmap of `width` x `height` that shows the view turned by
/// `radians` (positive: counter-clockwise for the viewer) about its centre,
/// the source's centre on the canvas's centre; bilinear interpolation with
/// neighbours beyond the edge read as 0, so the edge fades into the black
/// of the parts the picture does not cover. Throws std::invalid_argument for
/// an angle that is not a number.
BitmapRef rotate(const ImageView& source, double radians, std::size_t width, std::size_t height);
} // namespace platform
