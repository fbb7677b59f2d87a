#include "Platform/Graphics/PdfDocument.h"

#include <stdexcept>

namespace platform
{
AffineTransform PdfPage::getDrawingTransform(const Rect&) const { throw std::logic_error("not built yet"); }
std::unique_ptr<PdfDocument> PdfDocument::createWithFile(const std::string&) { throw std::logic_error("not built yet"); }
PdfDocument::~PdfDocument() = default;
const PdfPage& PdfDocument::getPage(std::size_t) const { throw std::logic_error("not built yet"); }
void PdfDocument::drawPage(BitmapContext&, std::size_t) const { throw std::logic_error("not built yet"); }
} // namespace platform
