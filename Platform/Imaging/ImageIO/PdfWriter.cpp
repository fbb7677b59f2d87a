// A PDF file written page by page as images are added: every page holds one
// image that fills it (the page size is the image's size at its
// resolution). Black-and-white pages are stored as CCITT Group 4, pages
// asked for as JPEG as DCT data, all others losslessly with Flate. Only the
// page tree, the catalogue and the cross-reference table wait for
// finalize(), so no page stays in memory.
#include "Platform/Imaging/ImageIO/CodecSupport.h"
#include "Platform/Imaging/ImageIO/StoredForm.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace platform
{
namespace
{
// Fast Flate: scanned pages are large and noisy.
constexpr int kFlateLevel = 1;

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    // Trim trailing zeros: "595.2756", "842".
    std::string s = text;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), kFlateLevel) != Z_OK)
        throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot compress PDF page data");
    out.resize(size);
    return out;
}

// The image dictionary of a page of Group 4 data (coded black runs black).
std::string group4Dictionary(const std::string& size, std::size_t width, std::size_t height)
{
    return size +
           " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
           " /DecodeParms << /K -1 /Columns " +
           std::to_string(width) + " /Rows " + std::to_string(height) + " /BlackIs1 false >>";
}

bool isBlackAndWhite(const Bitmap& image)
{
    if (image.getFormat() == PixelFormat::Gray1)
        return true;
    if (image.getFormat() != PixelFormat::Gray8)
        return false;
    for (std::size_t y = 0; y < image.getHeight(); ++y)
    {
        const std::uint8_t* row = image.getRow(y);
        for (std::size_t x = 0; x < image.getWidth(); ++x)
            if (row[x] != 0 && row[x] != 255)
                return false;
    }
    return true;
}

class PdfDestination : public ImageDestination
{
public:
    explicit PdfDestination(const std::string& path) : m_Path(path), m_File(openForWriting(path))
    {
        // Objects 1 and 2 (catalogue and page tree) are written last.
        m_Offsets.assign(3, 0);
        write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }

    bool supportsMultipleImages() const override { return true; }

    void addImage(const Bitmap& image, const ImageProperties& properties) override
    {
        if (!m_File)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "The PDF file is already complete");
        const std::size_t width = image.getWidth();
        const std::size_t height = image.getHeight();

        std::string dictionary;
        std::vector<std::uint8_t> data;
        const std::string size = "/Width " + std::to_string(width) + " /Height " + std::to_string(height);
        const StoredForm* form = image.getStoredForm().get();
        if (form && form->coding == StoredForm::Coding::Group4 && form->strips.size() == 1)
        {
            // A page read from Group 4 data in one piece goes in as that data.
            data.assign(form->stripData(0), form->stripData(0) + form->stripLength(0));
            dictionary = group4Dictionary(size, width, height);
        }
        else if (isBlackAndWhite(image))
        {
            // Group 4 codes 0 bits as white: hand it 1 for black.
            RowWriterSource rows(image, WriteLayout::Gray1);
            const std::size_t rowBytes = rows.rowBytes();
            std::vector<std::uint8_t> bits(rowBytes * height);
            for (std::size_t y = 0; y < height; ++y)
            {
                std::uint8_t* row = &bits[y * rowBytes];
                rows.row(y, row);
                for (std::size_t i = 0; i < rowBytes; ++i)
                    row[i] = static_cast<std::uint8_t>(~row[i]);
            }
            data = encodeGroup4(bits.data(), rowBytes, width, height);
            dictionary = group4Dictionary(size, width, height);
        }
        else if (properties.lossyCompressionQuality)
        {
            const bool gray = image.getFormat() == PixelFormat::Gray8 ||
                              (!image.hasAlpha() && image.getColorSpace()->isGrayPalette());
            data = encodeJpeg(image, static_cast<int>(std::lround(*properties.lossyCompressionQuality * 100)));
            dictionary = size + (gray ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
                         " /BitsPerComponent 8 /Filter /DCTDecode";
        }
        else if (image.getFormat() == PixelFormat::Indexed1 || image.getFormat() == PixelFormat::Indexed8)
        {
            const auto& palette = image.getColorSpace()->getPalette();
            std::ostringstream lookup;
            lookup << std::hex;
            for (const PaletteEntry& e : palette)
            {
                char entry[7];
                std::snprintf(entry, sizeof entry, "%02X%02X%02X", e.red, e.green, e.blue);
                lookup << entry;
            }
            const std::size_t rowBytes = minimalBytesPerRow(image.getFormat(), width);
            std::vector<std::uint8_t> raw(rowBytes * height);
            for (std::size_t y = 0; y < height; ++y)
                std::memcpy(&raw[y * rowBytes], image.getRow(y), rowBytes);
            data = deflate(raw);
            dictionary = size + " /ColorSpace [/Indexed /DeviceRGB " + std::to_string(palette.size() - 1) + " <" +
                         lookup.str() + ">] /BitsPerComponent " +
                         (image.getFormat() == PixelFormat::Indexed1 ? "1" : "8") + " /Filter /FlateDecode";
        }
        else
        {
            const bool gray = image.getFormat() == PixelFormat::Gray8;
            RowWriterSource rows(image, gray ? WriteLayout::Gray8 : WriteLayout::RGB24);
            const std::size_t rowBytes = rows.rowBytes();
            std::vector<std::uint8_t> raw(rowBytes * height);
            for (std::size_t y = 0; y < height; ++y)
                rows.row(y, &raw[y * rowBytes]);
            data = deflate(raw);
            dictionary = size + (gray ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") +
                         " /BitsPerComponent 8 /Filter /FlateDecode";
        }

        const std::size_t imageObject = beginObject();
        write("<< /Type /XObject /Subtype /Image " + dictionary + " /Length " + std::to_string(data.size()) +
              " >>\nstream\n");
        write(data.data(), data.size());
        write("\nendstream\nendobj\n");

        // The page's size in points: the image at its resolution (72 dpi
        // when none is known).
        const double xdpi = properties.dpiWidth.value_or(0) > 0 ? *properties.dpiWidth : 72.0;
        const double ydpi = properties.dpiHeight.value_or(0) > 0 ? *properties.dpiHeight : 72.0;
        const std::string pageWidth = number(double(width) * 72.0 / xdpi);
        const std::string pageHeight = number(double(height) * 72.0 / ydpi);
        const std::string content = "q " + pageWidth + " 0 0 " + pageHeight + " 0 0 cm /Im0 Do Q\n";
        const std::size_t contentObject = beginObject();
        write("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");

        const std::size_t pageObject = beginObject();
        write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pageWidth + " " + pageHeight +
              "] /Resources << /XObject << /Im0 " + std::to_string(imageObject) + " 0 R >> >> /Contents " +
              std::to_string(contentObject) + " 0 R >>\nendobj\n");
        m_Pages.push_back(pageObject);
    }

    void finalize() override
    {
        if (!m_File)
            return;
        m_Offsets[2] = m_Position;
        std::string kids;
        for (std::size_t page : m_Pages)
            kids += std::to_string(page) + " 0 R ";
        write("2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(m_Pages.size()) +
              " >>\nendobj\n");
        m_Offsets[1] = m_Position;
        write("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
        const std::size_t xref = m_Position;
        std::string table = "xref\n0 " + std::to_string(m_Offsets.size()) + "\n0000000000 65535 f \n";
        for (std::size_t i = 1; i < m_Offsets.size(); ++i)
        {
            char entry[21];
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", m_Offsets[i]);
            table += entry;
        }
        write(table + "trailer\n<< /Size " + std::to_string(m_Offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n");
        closeWritten(m_File, m_Path);
    }

private:
    std::size_t beginObject()
    {
        const std::size_t id = m_Offsets.size();
        m_Offsets.push_back(m_Position);
        write(std::to_string(id) + " 0 obj\n");
        return id;
    }

    void write(const std::string& text) { write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

    void write(const std::uint8_t* data, std::size_t size)
    {
        if (std::fwrite(data, 1, size, m_File.get()) != size)
            throw ImageIOError(ImageIOError::Kind::WriteFailed, "Cannot write '" + m_Path + "'");
        m_Position += size;
    }

    std::string m_Path;
    FilePtr m_File;
    std::size_t m_Position = 0;
    std::vector<std::size_t> m_Offsets; // by object number; 0 unused
    std::vector<std::size_t> m_Pages;
};
} // namespace

std::unique_ptr<ImageDestination> createPdfDestination(const std::string& path)
{
    return std::make_unique<PdfDestination>(path);
}
} // namespace platform
