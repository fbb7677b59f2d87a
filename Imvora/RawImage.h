/*
 *  RawImage.h
 *
 *  A plain buffer of 8-bit pixels with one (grey), three (blue, green, red)
 *  or four (blue, green, red, alpha) channels, and the in-place operations
 *  the imaging library runs on it.
 *
 *  Construction and copying (RawImage.cpp)
 *      init(), constructors, claim(), getData(), cleanData(), blit(),
 *      blitToArray(), dump()
 *
 *  Channels and tone (RawImage.cpp)
 *      grayscale(), colorize(), invert()
 *
 *  Binarisation (AdaptiveThreshold.cpp)
 *      binarize()                        global threshold
 *      adaptiveThreshold()               local mean minus an offset
 *      adaptiveFillWhite()               fill white holes enclosed by black
 *      adaptiveThresholdScaledKernel()   the library's binarisation
 *      adaptiveThresholdAuto()
 *      flattenLighting()                 shade lifted before the threshold
 *
 *  Geometry and resampling (Geometry.cpp)
 *      rotate(), rot90(), rot180(), crop(), autoCrop(), cropWithPadding(),
 *      cropCalcRect(), extractRect_uc(), resize(), decimate(),
 *      decimateToGray()
 *
 *  Tone and measures (Tone.cpp)
 *      contrastBrightness(), compareTo(), imageNorms()
 *
 *  Drawing and local filters (LocalFilters.cpp)
 *      line(), removeNoise(), minmaxBinary(), perspGaussian()
 *
 *  Page outline and quality (PageOutline.cpp, PageQuality.cpp)
 *      findHorizEdge(), findVertEdge(), processEdgeHisto(), intersect(),
 *      findQuadrilateral(), measureQuadrilateral(), measurePerspective(),
 *      findMeasureQuadrilateral(), measureGlare(), measureQuality(),
 *      testQuality(), cropToQuadrilateral(), quadCropFromImage()
 *
 *  Perspective correction (Perspective.cpp, PerspectiveEdges.cpp,
 *  PerspectiveHough.cpp)
 *      perspective(), perspGetTransform(), perspTransform(),
 *      perspGetQuadrilateralTransform(), perspectiveToQuadrilateral(),
 *      perspCanny(), perspDilate(),
 *      perspCappedDistanceTransform(), perspHoughLines(), perspFindBounds(),
 *      perspFitLines(), erand()
 *
 *  Rows are not padded: stride = channels x width.  The pixel array holds 4
 *  spare bytes after the last row.  Images whose size is below the
 *  processing constraints (minSize() on either side, or a side ratio above
 *  maxAspectRatio()) are not thresholded adaptively.
 */
#pragma once

#include "Imvora/Array.h"
#include "Imvora/Shapes.h"

#include <cstdint>
#include <string>

namespace imvora
{
class RawImage
{
public:
    /// An empty image: 0 x 0, one channel.
    RawImage();
    /// `init` with the binary check: an image of one channel whose bytes are
    /// all 0 or 255 is marked binary. `sourceStride` 0 means rows of
    /// channels x width bytes.
    RawImage(int width, int height, int channels, const std::uint8_t* data, int sourceStride = 0);
    /// A copy of the pixels and the binary mark.
    RawImage(const RawImage& other);
    RawImage& operator=(const RawImage& other);
    ~RawImage() = default;

    /// Sets size and channels (negative sizes become 0, channels other than
    /// 1, 3 and 4 become 1), sizes the pixel array and copies `data` when
    /// given. Throws std::length_error when the pixels would pass 2^31 - 1 bytes.
    void init(int width, int height, int channels, const std::uint8_t* data, int sourceStride, bool checkBinary);
    /// Takes over the other image's pixels and description; the other gets
    /// this image's pixels, releases them and becomes empty.
    void claim(RawImage& other);
    /// Copies the whole pixel array (spare bytes included) into `out` from 0.
    void getData(array<std::uint8_t>& out) const;
    /// A new array holding a copy of the pixel array.
    array<std::uint8_t> cleanData() const { return m_Pixels; }
    /// Writes the source's rows with their top-left corner at (x, y); the
    /// source must fit inside and have this image's channels.
    void blit(const RawImage& source, int x, int y);
    /// The same into an array laid out like this image.
    void blitToArray(array<std::uint8_t>& target, const RawImage& source, int x, int y) const;
    /// Writes height x stride bytes to a new file; false when it cannot be written.
    bool dump(const std::string& path) const;

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    int channels() const { return m_Channels; }
    int step() const { return m_Stride; }
    int pixelCount() const { return m_PixelCount; }
    bool isBinary() const { return m_IsBinary; }
    bool isGray() const { return m_Channels == 1 && !m_IsBinary; }
    bool hasAlpha() const { return m_Channels == 4; }
    /// Row pointer; null outside 0 <= y < height.
    std::uint8_t* rowx(int y) { return (y < 0 || y >= m_Height) ? nullptr : row_ucx(y); }
    std::uint8_t* row_ucx(int y) { return m_Pixels.data() + rowOffset_uc(y); }
    const std::uint8_t* row_ucx(int y) const { return m_Pixels.data() + rowOffset_uc(y); }
    std::uint8_t* pixel_ucx(int x, int y) { return m_Pixels.data() + pixelOffset_uc(x, y); }
    std::int64_t rowOffset_uc(int y) const { return static_cast<std::int64_t>(y) * m_Stride; }
    std::int64_t pixelOffset_uc(int x, int y) const
    {
        return rowOffset_uc(y) + static_cast<std::int64_t>(x) * m_Channels;
    }
    /// Sets a pixel of a three-channel image from 0xRRGGBB (inside only).
    void setPixel(int x, int y, std::uint32_t colour);
    std::uint8_t* data() { return m_Pixels.data(); }
    const std::uint8_t* data() const { return m_Pixels.data(); }

    static void constrainSize(int n);
    static void constrainAspectRatio(double ratio);
    static int minSize();
    static double maxAspectRatio();
    /// Both sides positive and at least minSize(), and the longer side at
    /// most maxAspectRatio() times the shorter.
    bool checkProcessingConstraints() const;

    /// Colour to one grey channel (alpha dropped first).
    void grayscale();
    /// To three channels, or four with `alpha` (alpha 255).
    void colorize(bool alpha);
    /// Every byte replaced by its complement.
    void invert();
    /// Grey, then 255 for values at or above `threshold`, else 0. A threshold
    /// outside 0..255 is chosen from the histogram. An image below the
    /// processing constraints is left alone.
    void binarize(int threshold);
    /// Local-mean binarisation: black when a pixel lies more than `offset`
    /// below the mean of its window (side `window`, or about 1 per cent of the
    /// longer side when window < 2). With `markUncertain`, pixels near the
    /// limit are decided by their neighbours. An image below the processing
    /// constraints gets the global threshold 128 instead.
    void adaptiveThreshold(int offset, int window, bool markUncertain);
    /// The library's binarisation: a window of `percent` per cent of the
    /// longer side (1..20, else 2), then, unless percent is 2, the hole filling.
    void adaptiveThresholdScaledKernel(int offset, int percent, bool markUncertain);
    /// adaptiveThreshold(29, 0, false).
    void adaptiveThresholdAuto();
    /// White pixels whose black neighbours weigh `threshold` or more (edge
    /// neighbours 2, corners 1) become black, with everything not white, when
    /// any was found.
    void adaptiveFillWhite(int threshold);
    /// A grey page under uneven light (shade, a photograph's fall-off) has
    /// its contrast stretched against its paper's local level, bringing that
    /// paper to the page's brightest paper; true when it was. An evenly lit
    /// page, a binary or colour image, or one below the processing
    /// constraints is left as it is.
    bool flattenLighting();

    // ---- Geometry and resampling ---------------------------------------
    /// 90, 180, 270 or -90 degrees clockwise; any other angle does nothing.
    void rotate(int degrees);
    void rot90(bool counterClockwise);
    void rot180();
    /// Crops to the rectangle (corners in any order); coordinates outside the
    /// image fall back to the content rectangle.
    void crop(int left, int top, int right, int bottom);
    void autoCrop(double minFraction, double marginFraction);
    void cropWithPadding(int left, int top, int right, int bottom, double minFraction, double marginFraction);
    /// The rectangle holding the dark content (left, top, right, bottom).
    CropRect cropCalcRect(double minFraction, double marginFraction) const;
    /// `out` becomes a copy of the rectangle; false when it does not lie
    /// inside or the image fails the processing constraints.
    bool extractRect_uc(RawImage& out, int left, int top, int right, int bottom) const;
    void resize(int width, int height);
    void decimate(int width, int height, RawImage& out) const;
    void decimateToGray(int step, RawImage& out) const;

    // ---- Tone and measures ----------------------------------------------
    void contrastBrightness(int contrast, int brightness);
    double compareTo(const RawImage& other) const;
    MeanStdev imageNorms() const;

    // ---- Drawing and local filters --------------------------------------
    void line(const ELine& segment, std::uint32_t colour, int thickness);
    void removeNoise(int size, int maxCount);
    void minmaxBinary();
    void perspGaussian();

    // ---- Page outline and quality ----------------------------------------
    LinearSolution findHorizEdge(bool fromLeft) const;
    LinearSolution findVertEdge(bool fromTop) const;
    static LinearSolution processEdgeHisto(const array<int>& histogram, const array<int>& positions, bool fromStart,
                                           int step, int band, int limit);
    static EPointBase<int> intersect(const LinearSolution& horizontalScanEdge, const LinearSolution& verticalScanEdge);
    array<EPointBase<int>> findQuadrilateral() const;
    int measureQuadrilateral(const array<EPointBase<int>>& corners) const;
    int measurePerspective(const array<EPointBase<int>>& corners) const;
    int findMeasureQuadrilateral() const;
    int measureGlare() const;
    int measureQuality(const array<int>& measures, const array<int>& weights) const;
    int testQuality(const array<int>& measures, const array<int>& thresholds, array<EPointBase<int>>& corners) const;
    void cropToQuadrilateral(const array<EPointBase<int>>& corners);
    void quadCropFromImage(const array<EPointBase<int>>& corners, const RawImage& source);

    // ---- Perspective correction -------------------------------------------
    void perspective();
    bool perspGetTransform(PerspTransformArgsBase<double>& map) const;
    bool perspGetTransform(const array<EPointBase<double>>& corners, PerspTransformArgsBase<double>& map) const;
    /// The map from an output of `width` x `height` onto the quadrilateral
    /// of the four corners (top-left, top-right, bottom-left, bottom-right).
    static bool perspGetQuadrilateralTransform(const array<EPointBase<double>>& corners, int width, int height,
                                               PerspTransformArgsBase<double>& map);
    void perspTransform(const PerspTransformArgsBase<double>& map);
    /// Resamples into an output of `width` x `height` pixels.
    void perspTransform(const PerspTransformArgsBase<double>& map, int width, int height);
    /// Cuts out the page whose corners (top-left, top-right, bottom-right,
    /// bottom-left) are given and straightens it onto a rectangle of its own
    /// proportions; false when the corners are degenerate.
    bool perspectiveToQuadrilateral(const array<EPointBase<int>>& corners);
    void perspCanny();
    void perspDilate(int r);
    void perspCappedDistanceTransform();
    void perspHoughLines(array<ELine>& lines, int rhoStep);
    void houghListWhite(array<int>& list) const;
    static void houghShuffle(array<int>& list);
    void houghCheckLine(array<ELine>& lines, EPointBase<int> start, EPointBase<int> end, double minLength);
    static int erand(int n);
    bool perspFindBounds(const array<ELine>& lines, array<EPointBase<double>>& corners) const;
    static LinearSolution perspFitLines(const array<Line>& lines, bool horizontal, int extent, double minLength);
    static MeanStdev fitMeanStdDev(const array<double>& values);
    static LinearSolution fitSolveLinear(const array<double>& ys, const array<double>& xs);

private:
    // Grey without the constraint test.
    void toGray();
    // A grey copy, as toGray() would make it, without copying the colour first.
    void grayCopy(RawImage& out) const;
    // Three-channel pixels to grey, four at a time (see grayscale()).
    static void grayPixels(const std::uint8_t* in, std::uint8_t* out, int pixelCount);
    // Grey, then 255 at or above `threshold`, else 0, without the constraint test.
    void globalThreshold(int threshold);
    void cannySuppressDoubleThreshold(array<std::uint16_t>& magnitudes, const array<std::uint8_t>& directions);
    void cannyHysteresis();
    void cannyMarkLine(int x, int y, int width, int height);
    // perspTransform(); false (image unchanged) when the map fails somewhere.
    bool resample(const PerspTransformArgsBase<double>& map, int width, int height);

    int m_Width = 0;
    int m_Height = 0;
    int m_Channels = 1;
    int m_Stride = 0;
    array<std::uint8_t> m_Pixels;
    int m_PixelCount = 0;
    bool m_IsBinary = false;
};
} // namespace imvora
