// What the two halves of PdfDocument share inside the library: qpdf's view
// of the file, its errors as ImageIOError, and which pixels of a drawn page a
// clip leaves. Not for other users.
#pragma once

#include "Platform/Imaging/Graphics/Geometry.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace platform
{
// qpdf's view of the file, kept while the document lives: pages are read
// from it when first asked for, never all at the start.
struct PdfStructure
{
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
};

/// Runs `work`, turning what qpdf throws into ImageIOError.
template <typename Work>
auto withQpdfErrors(Work work) -> decltype(work())
{
    try
    {
        return work();
    }
    catch (const ImageIOError&)
    {
        throw;
    }
    catch (const QPDFExc& e)
    {
        const bool cannotOpen = e.getErrorCode() == qpdf_e_system;
        throw ImageIOError(cannotOpen ? ImageIOError::Kind::CannotOpen : ImageIOError::Kind::Corrupt,
                           std::string("PDF file damaged: ") + e.what());
    }
    catch (const std::system_error& e)
    {
        throw ImageIOError(ImageIOError::Kind::CannotOpen, std::string("Cannot read PDF file: ") + e.what());
    }
    catch (const std::exception& e)
    {
        throw ImageIOError(ImageIOError::Kind::Corrupt, std::string("PDF file damaged: ") + e.what());
    }
}

/// Pixel columns [x0, x1) and rows [y0, y1) of a bitmap.
struct PixelBox
{
    std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
/// The pixels of a `width` x `height` bitmap whose centres lie inside
/// `device` (rows from the top): what a clip to that rectangle lets through.
PixelBox pixelsInside(const Rect& device, std::size_t width, std::size_t height);
} // namespace platform
