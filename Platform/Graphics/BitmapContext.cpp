#include "Platform/Graphics/BitmapContext.h"

#include <stdexcept>

namespace platform
{
std::unique_ptr<BitmapContext> BitmapContext::create(void*, std::size_t, std::size_t, std::size_t, std::size_t,
                                                     ColorSpaceRef, std::uint32_t)
{
    throw std::logic_error("not built yet");
}
BitmapContext::~BitmapContext() = default;
void BitmapContext::translateCTM(double, double) { throw std::logic_error("not built yet"); }
void BitmapContext::scaleCTM(double, double) { throw std::logic_error("not built yet"); }
void BitmapContext::rotateCTM(double) { throw std::logic_error("not built yet"); }
void BitmapContext::concatCTM(const AffineTransform&) { throw std::logic_error("not built yet"); }
void BitmapContext::setFillColor(double, double, double, double) { throw std::logic_error("not built yet"); }
void BitmapContext::fillRect(const Rect&) { throw std::logic_error("not built yet"); }
void BitmapContext::clipToRect(const Rect&) { throw std::logic_error("not built yet"); }
void BitmapContext::drawImage(const Rect&, const Bitmap&) { throw std::logic_error("not built yet"); }
BitmapRef BitmapContext::createImage() const { throw std::logic_error("not built yet"); }
BitmapRef BitmapContext::takeImage() { throw std::logic_error("not built yet"); }
} // namespace platform
