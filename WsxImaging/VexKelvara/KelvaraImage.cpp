#include "WsxImaging/VexKelvara/KelvaraImage.h"

#include "WsxImaging/VexKelvara/KelvaraLib.h"
#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrPageMemory.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

KelvaraRows::KelvaraRows(int width, int height) : m_Width(width), m_Height(height)
{
    if (width < 1 || height < 1 || width > kKvrMaxSide || height > kKvrMaxSide)
        throw std::exception();
    // The engine's buffer: its rows of even length, and rows below the height
    // up to a multiple of 16 (its column bytes x 8), which stay white.
    m_BytesPerRow = static_cast<std::size_t>(KvrDerivedBytes(width));
    const std::size_t rows = static_cast<std::size_t>(KvrDerivedBytes(height)) * 8;
    m_Pixels = static_cast<std::uint8_t*>(KvrMallocForOverwrite(m_BytesPerRow * rows));
    if (!m_Pixels)
        throw std::bad_alloc();
    std::memset(Row(height), 0xFF, (rows - static_cast<std::size_t>(height)) * m_BytesPerRow);
}

KelvaraRows::~KelvaraRows()
{
    KvrFree(m_Pixels);
}

KelvaraRows::KelvaraRows(KelvaraRows&& other) noexcept
    : m_Width(other.m_Width), m_Height(other.m_Height), m_BytesPerRow(other.m_BytesPerRow), m_Pixels(other.m_Pixels)
{
    other.m_Pixels = nullptr;
}

KelvaraImage::KelvaraImage(int handle) : m_Handle(handle)
{
    KelvaraLib::Session session;
    if (KelvaraLib::Instance().Initialize() < 0)
    {
        KelvaraLib::Instance().Deinitialize(); // no destructor runs for a failed construction
        throw std::exception();
    }
}

KelvaraImage::~KelvaraImage()
{
    KelvaraLib::Session session;
    KelvaraLib& library = KelvaraLib::Instance();
    if (m_Handle != 0)
    {
        try
        {
            library.DestroyImage(m_Handle);
        }
        catch (...)
        {
        }
    }
    library.Deinitialize();
}

std::shared_ptr<KelvaraImage> KelvaraImage::CreateEmptyImage(int width, int height, int horizontalDpi, int verticalDpi)
{
    KelvaraLib::Session session;
    // The use is taken first, so the engine is started when the image is made.
    auto image = std::make_shared<KelvaraImage>(0);
    image->m_Handle = KelvaraLib::Instance().CreateNewImage(width, height, horizontalDpi, verticalDpi);
    return image;
}

std::shared_ptr<KelvaraImage> KelvaraImage::CreateOverRows(KelvaraRows&& rows, int horizontalDpi, int verticalDpi)
{
    if (!rows.m_Pixels)
        throw std::exception();
    KelvaraLib::Session session;
    auto image = std::make_shared<KelvaraImage>(0);
    image->m_Handle =
        KelvaraLib::Instance().CreateImageOver(rows.m_Width, rows.m_Height, horizontalDpi, verticalDpi, rows.m_Pixels);
    rows.m_Pixels = nullptr; // the engine's now
    return image;
}

void KelvaraImage::SetImageData(long offset, const std::uint8_t* data, long length)
{
    KelvaraLib::Session session;
    KelvaraLib::Instance().SetImageBytes(m_Handle, offset, length, data);
}

std::vector<std::uint8_t> KelvaraImage::GetImageData() const
{
    KelvaraLib::Session session;
    std::vector<std::uint8_t> data(GetImageDataSize());
    GetImageData(data.data());
    return data;
}

void KelvaraImage::GetImageData(std::uint8_t* out) const
{
    KelvaraLib::Session session;
    const std::size_t size = GetImageDataSize();
    if (size != 0)
        KelvaraLib::Instance().GetImageBytes(m_Handle, 0, static_cast<long>(size), out);
}

std::size_t KelvaraImage::GetImageDataSize() const
{
    KelvaraLib::Session session;
    const tag_IMAGE info = KelvaraLibImpl::GetImageInfo(m_Handle);
    return static_cast<std::size_t>(info.height) * static_cast<std::size_t>(info.rowBytes);
}

int KelvaraImage::GetWidth() const
{
    KelvaraLib::Session session;
    return KelvaraLib::Instance().GetImageWidth(m_Handle);
}

int KelvaraImage::GetHeight() const
{
    KelvaraLib::Session session;
    return KelvaraLib::Instance().GetImageHeight(m_Handle);
}

int KelvaraImage::GetBytesPerRow() const
{
    KelvaraLib::Session session;
    return KelvaraLib::Instance().GetImageWidthBytes(m_Handle);
}

int KelvaraImage::GetXResolution() const
{
    KelvaraLib::Session session;
    return KelvaraLib::Instance().GetImageHorzDpi(m_Handle);
}

int KelvaraImage::GetYResolution() const
{
    KelvaraLib::Session session;
    return KelvaraLib::Instance().GetImageVertDpi(m_Handle);
}

std::shared_ptr<KelvaraImage> KelvaraImage::Clone() const
{
    KelvaraLib::Session session;
    auto copy = std::make_shared<KelvaraImage>(0);
    copy->m_Handle = KelvaraLib::Instance().CopyImage(m_Handle);
    return copy;
}
