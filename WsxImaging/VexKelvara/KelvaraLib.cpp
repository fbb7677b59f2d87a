#include "WsxImaging/VexKelvara/KelvaraLib.h"

#include "WsxImaging/VexKelvara/Sources/KvrBitUtils.h"
#include "WsxImaging/VexKelvara/Sources/KvrImageServer.h"
#include "WsxImaging/VexKelvara/Sources/KvrPublic.h"

#include <exception>

int kelvaraCheck(int result)
{
    if (result < 0)
        throw std::exception();
    return result;
}

std::recursive_mutex& KelvaraLib::mutex()
{
    static std::recursive_mutex engineSession;
    return engineSession;
}

KelvaraLib& KelvaraLib::Instance()
{
    static KelvaraLib instance;
    return instance;
}

KelvaraLib::KelvaraLib()
{
    Session session;
    KelvaraDoInit();
}

KelvaraLib::~KelvaraLib()
{
    Session session;
    if (!m_Started)
        DoClose();
}

int KelvaraLib::Initialize()
{
    Session session;
    const std::uint64_t previous = m_UseCount++;
    if (previous != 0)
        return static_cast<int>(previous);
    if (m_Started)
        return KelvaraDoInit();
    m_Started = true;
    return 0;
}

void KelvaraLib::Deinitialize()
{
    Session session;
    if (m_UseCount == 0)
        return;
    if (--m_UseCount == 0)
        DoClose();
}

void KelvaraLib::SuppressDeinitializeOnExit()
{
    Session session;
    m_Started = true;
}

int KelvaraLib::GetImageWidth(int handle)
{
    return KelvaraLibImpl::GetImageInfo(handle).width;
}

int KelvaraLib::GetImageHeight(int handle)
{
    return KelvaraLibImpl::GetImageInfo(handle).height;
}

int KelvaraLib::GetImageWidthBytes(int handle)
{
    return KelvaraLibImpl::GetImageInfo(handle).rowBytes;
}

int KelvaraLib::GetImageHorzDpi(int handle)
{
    return KelvaraLibImpl::GetImageHorzDpi(handle);
}

int KelvaraLib::GetImageVertDpi(int handle)
{
    return KelvaraLibImpl::GetImageVertDpi(handle);
}

int KelvaraLib::CreateNewImage(int width, int height, int horizontalDpi, int verticalDpi)
{
    return KelvaraLibImpl::CreateNewImage(width, height, horizontalDpi, verticalDpi);
}

int KelvaraLib::CreateImageOver(int width, int height, int horizontalDpi, int verticalDpi, std::uint8_t* pixels)
{
    return KelvaraLibImpl::CreateImageOver(width, height, horizontalDpi, verticalDpi, pixels);
}

void KelvaraLib::DestroyImage(int handle)
{
    KelvaraLibImpl::DestroyImage(handle);
}

int KelvaraLib::CopyImage(int handle)
{
    return KelvaraLibImpl::CopyImage(handle);
}

void KelvaraLib::SetImageBytes(int handle, long position, long length, const std::uint8_t* buffer)
{
    KelvaraLibImpl::SetImageBytes(handle, position, length, buffer);
}

void KelvaraLib::GetImageBytes(int handle, long position, long length, std::uint8_t* buffer)
{
    KelvaraLibImpl::GetImageBytes(handle, position, length, buffer);
}

tag_IMAGE KelvaraLibImpl::GetImageInfo(int handle)
{
    tag_IMAGE info{};
    kelvaraCheck(KVR_GetImageInfo(handle, &info));
    return info;
}

int KelvaraLibImpl::GetImageHorzDpi(int handle)
{
    std::int16_t vertical = 0, horizontal = 0;
    kelvaraCheck(KVR_GetImageDpi(handle, &vertical, &horizontal));
    return horizontal;
}

int KelvaraLibImpl::GetImageVertDpi(int handle)
{
    std::int16_t vertical = 0, horizontal = 0;
    kelvaraCheck(KVR_GetImageDpi(handle, &vertical, &horizontal));
    return vertical;
}

namespace
{
/* A resolution as the engine's 16-bit record holds it: one it cannot hold
 * (a page may declare any) counts as none given, like 0: 300. */
std::int16_t engineDpi(int dpi)
{
    return static_cast<std::int16_t>(dpi > 0 && dpi <= 0x7FFF ? dpi : 300);
}
} // namespace

int KelvaraLibImpl::CreateNewImage(int width, int height, int horizontalDpi, int verticalDpi)
{
    // Checked before the 16-bit record: a wider page must not wrap around.
    if (width < 1 || height < 1 || width > kKvrMaxSide || height > kKvrMaxSide)
        throw std::exception();
    tag_IMAGE image{};
    image.width = static_cast<std::int16_t>(width);
    image.height = static_cast<std::int16_t>(height);
    image.xDpi = engineDpi(horizontalDpi);
    image.yDpi = engineDpi(verticalDpi);
    return kelvaraCheck(KVR_NewImage(&image));
}

int KelvaraLibImpl::CreateImageOver(int width, int height, int horizontalDpi, int verticalDpi, std::uint8_t* pixels)
{
    if (!pixels || width < 1 || height < 1 || width > kKvrMaxSide || height > kKvrMaxSide)
        throw std::exception();
    // The engine's own record form: a record that brings its buffer keeps it.
    tag__IMAGE record{};
    record.width = static_cast<std::int16_t>(width);
    record.height = static_cast<std::int16_t>(height);
    record.rowBytes = static_cast<std::uint16_t>(KvrDerivedBytes(width));
    record.columnBytes = static_cast<std::uint16_t>(KvrDerivedBytes(height));
    record.xDpi = static_cast<std::uint16_t>(engineDpi(horizontalDpi));
    record.yDpi = static_cast<std::uint16_t>(engineDpi(verticalDpi));
    record.bits = pixels;
    return kelvaraCheck(_KvrNewImage(&record));
}

void KelvaraLibImpl::DestroyImage(int handle)
{
    const int result = KVR_DestroyImage(handle);
    if (result == KVR_ERR_HANDLE)
    {
        DeleteSubRegion(handle);
        return;
    }
    kelvaraCheck(result);
}

void KelvaraLibImpl::DeleteSubRegion(int handle)
{
    kelvaraCheck(KVR_DeleteRoi(handle));
}

int KelvaraLibImpl::CopyImage(int handle)
{
    return kelvaraCheck(KVR_DuplicateImage(handle));
}

void KelvaraLibImpl::SetImageBytes(int handle, long position, long length, const std::uint8_t* buffer)
{
    kelvaraCheck(KVR_SetImageBytes(handle, position, length, buffer));
}

void KelvaraLibImpl::GetImageBytes(int handle, long position, long length, std::uint8_t* buffer)
{
    kelvaraCheck(KVR_GetImageBytes(handle, position, length, buffer));
}
