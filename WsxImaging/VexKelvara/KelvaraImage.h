// One engine image owned by an object: it holds one use of KelvaraLib, so
// the engine stays started while any KelvaraImage lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/// The pixel rows of an engine image yet to be made: the caller writes them,
/// then KelvaraImage::CreateOverRows hands them to the engine, which keeps
/// them as the image's own buffer (no white fill first, no copy after).
/// Rows of BytesPerRow() bytes (even, the engine's row length), the leftmost
/// pixel in bit 7, a set bit white; the caller writes every byte of the
/// `height` rows, the bits right of the width white. The engine's spare rows
/// below the height are white already. Move-only; unused rows are freed.
class KelvaraRows
{
public:
    /// Throws std::exception for a side outside 1 to 32767 and
    /// std::bad_alloc when the memory cannot be had.
    KelvaraRows(int width, int height);
    ~KelvaraRows();
    KelvaraRows(KelvaraRows&& other) noexcept;
    KelvaraRows& operator=(KelvaraRows&&) = delete;
    KelvaraRows(const KelvaraRows&) = delete;
    KelvaraRows& operator=(const KelvaraRows&) = delete;

    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    std::size_t BytesPerRow() const { return m_BytesPerRow; }
    std::uint8_t* Row(int y) { return m_Pixels + static_cast<std::size_t>(y) * m_BytesPerRow; }

private:
    friend class KelvaraImage;
    int m_Width, m_Height;
    std::size_t m_BytesPerRow;
    std::uint8_t* m_Pixels; // from KvrMallocForOverwrite; null once the engine has them
};

class KelvaraImage
{
public:
    /// Takes over `handle` (0 = none) and one use of the engine.
    explicit KelvaraImage(int handle);
    /// Destroys the image and releases the use; failures stay inside.
    ~KelvaraImage();
    KelvaraImage(const KelvaraImage&) = delete;
    KelvaraImage& operator=(const KelvaraImage&) = delete;

    /// A new white image; a resolution of 0 becomes 300. Throws
    /// std::exception when the engine refuses it (sides 1 to 32767).
    static std::shared_ptr<KelvaraImage> CreateEmptyImage(int width, int height, int horizontalDpi, int verticalDpi);

    /// A new image over rows the caller wrote (see KelvaraRows); resolutions
    /// as CreateEmptyImage takes them. Throws std::exception when the engine
    /// refuses it (the rows are then freed with `rows`).
    static std::shared_ptr<KelvaraImage> CreateOverRows(KelvaraRows&& rows, int horizontalDpi, int verticalDpi);

    int GetHandle() const { return m_Handle; }
    void SetImageData(long offset, const std::uint8_t* data, long length);
    /// All pixel rows: GetImageDataSize() bytes.
    std::vector<std::uint8_t> GetImageData() const;
    /// The same into `out`, which holds GetImageDataSize() bytes.
    void GetImageData(std::uint8_t* out) const;
    std::size_t GetImageDataSize() const;
    int GetWidth() const;
    int GetHeight() const;
    int GetBytesPerRow() const;
    int GetXResolution() const;
    int GetYResolution() const;
    int GetBitsPerSample() const { return 1; }
    int GetSamplesPerPixel() const { return 1; }
    std::shared_ptr<KelvaraImage> Clone() const;

private:
    int m_Handle;
};
