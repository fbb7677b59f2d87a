#include "WsxImaging/PdfRenderer.h"

#include <stdexcept>

PdfRenderer::PdfRenderer(const std::string& path) : m_PdfPath(path) {}
platform::BitmapRef PdfRenderer::getPage(std::size_t) { throw std::logic_error("not built yet"); }
bool PdfRenderer::getPageImageSize(const platform::PdfPage&, std::size_t&, std::size_t&) const
{
    throw std::logic_error("not built yet");
}
void PdfRenderer::parsePageXObject(const std::string&, const platform::PdfXObjectEntry&,
                                   std::vector<std::pair<long long, long long>>&)
{
    throw std::logic_error("not built yet");
}
