#include "WsxImaging/VexKelvara/KelvaraImage.h"

#include "WsxImaging/VexKelvara/KelvaraLib.h"

#include <exception>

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

std::shared_ptr<KelvaraImage> KelvaraImage::CreateEmptyImage(int width, int height, int horizontalDpi,
                                                             int verticalDpi)
{
    KelvaraLib::Session session;
    // The use is taken first, so the engine is started when the image is made.
    auto image = std::make_shared<KelvaraImage>(0);
    image->m_Handle = KelvaraLib::Instance().CreateNewImage(width, height, horizontalDpi, verticalDpi);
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
    if (!data.empty())
        KelvaraLib::Instance().GetImageBytes(m_Handle, 0, static_cast<long>(data.size()), data.data());
    return data;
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
