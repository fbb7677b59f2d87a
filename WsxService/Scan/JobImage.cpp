#include "WsxService/Scan/JobImage.h"

#include "WsxImaging/WsxImageStorage.h"

namespace wsxscanning
{
JobImage::JobImage(const std::string& path, std::shared_ptr<wsximaging::ImageInfo> imageInfo, PageSide pageSide)
    : m_Path(path), m_ImageInfo(std::move(imageInfo)), m_PageSide(pageSide)
{
}

std::shared_ptr<wsximaging::ImageInfo> JobImage::getImageInfo()
{
    std::lock_guard<std::mutex> lock(m_InfoLock);
    if (!m_ImageInfo)
    {
        auto storage = wsximaging::WsxImageStorage::open(m_Path);
        m_ImageInfo = storage->getImage(0)->getImageInfo();
        storage->close();
    }
    return m_ImageInfo;
}
} // namespace wsxscanning
