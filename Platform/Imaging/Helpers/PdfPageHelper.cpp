// wsx-pdfpage: draws the pages of one PDF file with poppler on a cairo
// surface, and reads the samples of a page's 1-bit image through poppler's
// own stream filters (JBIG2, CCITT, ...), for the imaging library, in a
// process of its own.
//
//   wsx-pdfpage <pdf file> <address space limit in bytes>
//
// Descriptor 3 (kHelperChannelFd) is a socket to the library; requests and
// replies are those of PdfPageProtocol.h. The document is opened once and
// pages are drawn as they are asked for, until the socket closes.
//
// Untrusted files can make poppler allocate without end or loop: this
// process limits its own address space (RLIMIT_AS) before it opens the file
// and its processor time (RLIMIT_CPU) for each page, and the library kills
// it when a page takes too long by the clock. It is built without
// sanitizers, whose shadow memory an address space limit would forbid.
#include "InternalCommon/HelperWire.h"
#include "Platform/Imaging/Graphics/PdfPageProtocol.h"

#include <cairo.h>
#include <poppler.h>

// poppler's own document and stream classes (libpoppler-private-dev): the
// very filters through which its drawing reads an image.
#include <poppler/Error.h>
#include <poppler/GlobalParams.h>
#include <poppler/Object.h>
#include <poppler/PDFDoc.h>
#include <poppler/Page.h>
#include <poppler/Stream.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using platform::PdfPageReply;
using platform::PdfPageRequest;
using platform::PdfPageStatus;

namespace
{
using platform::helperwire::readWhole;
using platform::helperwire::sendWhole;

constexpr int kChannel = platform::kHelperChannelFd;

bool replyFailure(PdfPageStatus status, const std::string& message)
{
    PdfPageReply reply;
    reply.status = status;
    reply.messageLength = static_cast<std::uint32_t>(message.size());
    return sendWhole(kChannel, &reply, sizeof reply) && sendWhole(kChannel, message.data(), message.size());
}

void limitProcessorTime(std::uint32_t seconds)
{
    // The limit counts from the process's start: the time used so far plus
    // this page's share. SIGXCPU ends the process when it is spent.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = used + seconds;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CPU, &limit);
}

// Sends the drawn BGRA rows as grey when every pixel is grey, else as RGB.
bool sendPage(cairo_surface_t* surface, std::uint32_t width, std::uint32_t height)
{
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    bool gray = true;
    for (std::uint32_t y = 0; y < height && gray; ++y)
    {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const std::uint32_t p = row[x];
            if (((p >> 16) & 0xFF) != ((p >> 8) & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF))
            {
                gray = false;
                break;
            }
        }
    }
    PdfPageReply reply;
    reply.bytesPerPixel = gray ? 1 : 3;
    reply.width = width;
    reply.height = height;
    if (!sendWhole(kChannel, &reply, sizeof reply))
        return false;
    std::vector<unsigned char> out(std::size_t(width) * reply.bytesPerPixel);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        // The surface is opaque (drawn over white): no alpha to undo.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        unsigned char* o = out.data();
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const std::uint32_t p = row[x];
            if (gray)
                *o++ = static_cast<unsigned char>(p & 0xFF);
            else
            {
                *o++ = static_cast<unsigned char>(p >> 16);
                *o++ = static_cast<unsigned char>(p >> 8);
                *o++ = static_cast<unsigned char>(p);
            }
        }
        if (!sendWhole(kChannel, out.data(), out.size()))
            return false;
    }
    return true;
}

// The page's share of address space, within the limit the helper started with.
void limitAddressSpace(std::uint64_t bytes)
{
    rlimit limit{};
    if (bytes == 0 || getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    limit.rlim_cur = (limit.rlim_max != RLIM_INFINITY && bytes > limit.rlim_max) ? limit.rlim_max : bytes;
    setrlimit(RLIMIT_AS, &limit);
}

bool drawPage(PopplerDocument* document, const PdfPageRequest& request)
{
    limitProcessorTime(request.cpuSeconds);
    limitAddressSpace(request.addressSpaceBytes);
    const int pages = poppler_document_get_n_pages(document);
    if (request.pageNumber == 0 || request.pageNumber > static_cast<std::uint32_t>(pages))
        return replyFailure(PdfPageStatus::Damaged, "PDF page " + std::to_string(request.pageNumber) + " is missing");
    if (request.width == 0 || request.height == 0 || request.width > 32767 || request.height > 32767)
        return replyFailure(PdfPageStatus::TooLarge, "PDF page size out of range");
    PopplerPage* page = poppler_document_get_page(document, static_cast<int>(request.pageNumber) - 1);
    if (!page)
        return replyFailure(PdfPageStatus::Damaged, "PDF page " + std::to_string(request.pageNumber) + " damaged");

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(request.width),
                                                          static_cast<int>(request.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        g_object_unref(page);
        return replyFailure(PdfPageStatus::TooLarge, "No memory for a PDF page of " + std::to_string(request.width) +
                                                         " x " + std::to_string(request.height) + " pixels");
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_rectangle(cr, request.clipX, request.clipY, request.clipWidth, request.clipHeight);
    cairo_clip(cr);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, request.a, request.b, request.c, request.d, request.tx, request.ty);
    cairo_set_matrix(cr, &matrix);
    poppler_page_render(page, cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    g_object_unref(page);

    bool sent;
    if (status != CAIRO_STATUS_SUCCESS)
        sent = replyFailure(status == CAIRO_STATUS_NO_MEMORY ? PdfPageStatus::TooLarge : PdfPageStatus::Damaged,
                            std::string("Cannot draw PDF page: ") + cairo_status_to_string(status));
    else
        sent = sendPage(surface, request.width, request.height);
    cairo_surface_destroy(surface);
    return sent;
}
// poppler reports faults in the data it reads here; while an image's samples
// are read, any of them makes the samples not worth trusting.
unsigned g_faults = 0;
bool g_countingFaults = false;

void onPopplerError(ErrorCategory, Goffset, const char*)
{
    if (g_countingFaults)
        ++g_faults;
}

bool replySamples(const std::vector<unsigned char>& samples, std::uint32_t width, std::uint32_t height)
{
    PdfPageReply reply;
    reply.bytesPerPixel = 0;
    reply.width = width;
    reply.height = height;
    return sendWhole(kChannel, &reply, sizeof reply) && sendWhole(kChannel, samples.data(), samples.size());
}

// The samples of the page's 1-bit image, read through its filters as
// poppler's drawing reads them: (width + 7) / 8 bytes a row.
bool readImageSamples(const char* path, std::unique_ptr<PDFDoc>& document, const PdfPageRequest& request)
{
    limitProcessorTime(request.cpuSeconds);
    limitAddressSpace(request.addressSpaceBytes);
    const auto notDecodable = [](const std::string& why) { return replyFailure(PdfPageStatus::NotDecodable, why); };
    if (!document)
    {
        if (!globalParams)
            globalParams = std::make_unique<GlobalParams>();
        setErrorCallback(onPopplerError);
        document = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    }
    if (!document->isOk())
        return replyFailure(PdfPageStatus::Damaged, "PDF file damaged");
    if (request.pageNumber == 0 || request.pageNumber > static_cast<std::uint32_t>(document->getNumPages()))
        return replyFailure(PdfPageStatus::Damaged, "PDF page " + std::to_string(request.pageNumber) + " is missing");
    if (request.width == 0 || request.height == 0 || request.width > 32767 || request.height > 32767)
        return replyFailure(PdfPageStatus::TooLarge, "PDF image size out of range");
    const std::string key(request.imageKey, strnlen(request.imageKey, sizeof request.imageKey));
    Page* page = document->getPage(static_cast<int>(request.pageNumber));
    Dict* resources = page ? page->getResourceDict() : nullptr;
    if (!resources || key.size() == sizeof request.imageKey)
        return notDecodable("no such image");
    Object xobjects = resources->lookup("XObject");
    Object image = xobjects.isDict() ? xobjects.dictLookup(key.c_str()) : Object(objNull);
    if (!image.isStream())
        return notDecodable("no such image");
    Dict* dictionary = image.streamGetDict();
    Object width = dictionary->lookup("Width");
    Object height = dictionary->lookup("Height");
    Object bits = dictionary->lookup("BitsPerComponent");
    Object mask = dictionary->lookup("ImageMask");
    const bool oneBit = (mask.isBool() && mask.getBool()) || (bits.isInt() && bits.getInt() == 1);
    if (!width.isInt() || !height.isInt() || width.getInt() != static_cast<int>(request.width) ||
        height.getInt() != static_cast<int>(request.height) || !oneBit)
        return notDecodable("the image is not the one asked for");

    const std::size_t rowBytes = (std::size_t(request.width) + 7) / 8;
    std::vector<unsigned char> samples(rowBytes * request.height);
    Stream* stream = image.getStream();
    g_faults = 0;
    g_countingFaults = true;
    stream->reset();
    std::size_t read = 0;
    while (read < samples.size())
    {
        const int chunk = static_cast<int>(std::min<std::size_t>(samples.size() - read, 1 << 20));
        const int n = stream->doGetChars(chunk, samples.data() + read);
        if (n <= 0)
            break;
        read += static_cast<std::size_t>(n);
    }
    stream->close();
    g_countingFaults = false;
    if (read < samples.size())
        return notDecodable("the image's data ends early");
    if (g_faults != 0)
        return notDecodable("poppler reported faults in the image's data");
    return replySamples(samples, request.width, request.height);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // Nothing the agent had open belongs here (its sockets, its files).
    close_range(kChannel + 1, ~0u, 0);
    const unsigned long long addressSpace = std::strtoull(argv[2], nullptr, 10);
    if (addressSpace > 0)
    {
        const rlimit limit{static_cast<rlim_t>(addressSpace), static_cast<rlim_t>(addressSpace)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
    PopplerDocument* document = uri ? poppler_document_new_from_file(uri, nullptr, &error) : nullptr;
    g_free(uri);
    const std::string openError = document ? "" : (error ? error->message : "unknown error");
    g_clear_error(&error);

    std::unique_ptr<PDFDoc> samplesDocument;
    PdfPageRequest request;
    while (readWhole(kChannel, &request, sizeof request))
    {
        if (request.magic != platform::kPdfPageProtocolMagic)
            return 4;
        bool sent;
        if (!document)
            sent = replyFailure(PdfPageStatus::Damaged, "PDF file damaged: " + openError);
        else if (request.work == platform::PdfPageWork::ImageSamples)
            sent = readImageSamples(argv[1], samplesDocument, request);
        else
            sent = drawPage(document, request);
        if (!sent)
            break;
    }
    samplesDocument.reset();
    if (document)
        g_object_unref(document);
    return 0;
}
