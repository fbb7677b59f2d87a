// One engine image owned by an object: it holds one use of KelvaraLib, so
// the engine stays started while any KelvaraImage lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    static std::shared_ptr<KelvaraImage> CreateEmptyImage(int width, int height, int horizontalDpi,
                                                          int verticalDpi);

    int GetHandle() const { return m_Handle; }
    void SetImageData(long offset, const std::uint8_t* data, long length);
    /// All pixel rows: GetImageDataSize() bytes.
    std::vector<std::uint8_t> GetImageData() const;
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
