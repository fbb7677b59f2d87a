#include "Platform/ImageIO/ImageSource.h"

#include <stdexcept>

namespace platform
{
std::unique_ptr<ImageSource> ImageSource::createWithFile(const std::string&)
{
    throw std::logic_error("not built yet");
}
} // namespace platform
