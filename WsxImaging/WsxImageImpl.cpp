#include "WsxImaging/WsxImageImpl.h"

#include "WsxImaging/ImageConverter.h"

#include <stdexcept>

namespace wsximaging
{
std::shared_ptr<ColorFormat> WsxImageImpl::getColorFormat(const platform::Bitmap& bitmap, bool isBinary)
{
    const platform::ColorSpace& space = *bitmap.getColorSpace();
    const auto bits = static_cast<std::int32_t>(bitmap.getBitsPerComponent());
    const auto components = static_cast<std::int32_t>(space.getNumberOfComponents());
    if (space.getModel() == platform::ColorSpaceModel::Indexed)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricPalette, bits, components);
    if (bits == 8 && components == 3)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricRGB, 8, 3);
    if (bits == 8 && components == 1)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricMinIsWhite, isBinary ? 1 : 8, 1);
    if (bits == 1 && components == 1)
        return std::make_shared<ColorFormat>(ColorFormat::PhotometricMinIsWhite, 1, 1);
    throw std::runtime_error("Bitmap layout not supported by the image model");
}

WsxImageImpl::WsxImageImpl(platform::BitmapRef bitmap, int fileType, int compression, bool isBinary, int xdpi, int ydpi)
    : m_Bitmap(std::move(bitmap))
{
    if (!m_Bitmap)
        throw std::invalid_argument("An image needs a bitmap");
    m_ImageInfo = std::make_shared<ImageInfo>(fileType, compression, static_cast<int>(m_Bitmap->getWidth()),
                                              static_cast<int>(m_Bitmap->getHeight()), xdpi, ydpi,
                                              getColorFormat(*m_Bitmap, isBinary));
}

WsxImageImpl::~WsxImageImpl() = default;

std::size_t WsxImageImpl::getBytesPerRow() const
{
    return m_Bitmap->getBytesPerRow();
}

const std::uint8_t* WsxImageImpl::lockData()
{
    // A second lock before unlocking hands out the same copy.
    if (!m_Locked)
    {
        m_LockedData = m_Bitmap->copyData();
        m_Locked = true;
    }
    return m_LockedData.data();
}

void WsxImageImpl::unlockData()
{
    m_LockedData.clear();
    m_LockedData.shrink_to_fit();
    m_Locked = false;
}

std::int64_t WsxImageImpl::getDataLength() const
{
    return m_Locked ? static_cast<std::int64_t>(m_LockedData.size()) : 0;
}

std::shared_ptr<ImageInfo> WsxImageImpl::getImageInfo() const
{
    if (!m_ImageInfo)
        throw std::logic_error("Image without ImageInfo");
    return m_ImageInfo;
}

std::vector<std::vector<std::uint32_t>> WsxImageImpl::getImageAsRuns(bool invert) const
{
    // Inverted: the binarised page complemented, not the inverted page
    // binarised (ImageConverter::convertImageToInkBuffer says why).
    const std::vector<std::uint8_t> packed = invert ? ImageConverter::convertImageToInkBuffer(m_Bitmap)
                                                    : ImageConverter::convertImageToBinaryBuffer(m_Bitmap, false, true);
    return ImageConverter::binaryImage2Runs(packed, m_Bitmap->getWidth());
}
} // namespace wsximaging
