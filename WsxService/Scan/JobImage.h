// One image file of a job: its path, its description (read from the file on
// first use when not given) and its page side.
#pragma once

#include "WsxImaging/ImageInfo.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace wsxscanning
{
// 1 for the even-numbered pages of a duplex scan (the back sides), else 0.
enum PageSide : std::int32_t
{
    FrontSide = 0,
    BackSide = 1
};

class JobImage
{
public:
    explicit JobImage(const std::string& path, std::shared_ptr<wsximaging::ImageInfo> imageInfo = nullptr,
                      PageSide pageSide = FrontSide);

    const std::string& getPath() const { return m_Path; }
    // Reads the first image of the file once, when no description was given.
    std::shared_ptr<wsximaging::ImageInfo> getImageInfo();
    PageSide getPageSide() const { return m_PageSide; }
    void setPageSide(PageSide side) { m_PageSide = side; }

private:
    std::string m_Path;
    std::mutex m_InfoLock; // pages arrive on one thread while requests read them
    std::shared_ptr<wsximaging::ImageInfo> m_ImageInfo;
    PageSide m_PageSide;
};

using JobImagePtr = std::shared_ptr<JobImage>;
} // namespace wsxscanning
