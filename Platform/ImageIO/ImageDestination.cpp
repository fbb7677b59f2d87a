#include "Platform/ImageIO/ImageDestination.h"

#include <stdexcept>

namespace platform
{
std::unique_ptr<ImageDestination> ImageDestination::createWithFile(const std::string&, const std::string&, std::size_t)
{
    throw std::logic_error("not built yet");
}
} // namespace platform
