#include "Platform/Imaging/Graphics/PdfPageProcess.h"

#include "Platform/Imaging/ImageIO/ImageIOError.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

// A helper that closed its channel is given this long to end.
constexpr auto kEndPatience = std::chrono::seconds(2);
// Without its channel the helper ends at once; it gets this long before it is killed.
constexpr auto kClosingGrace = std::chrono::seconds(2);

HelperLocation& location()
{
    static HelperLocation helper("wsx-pdfpage");
    return helper;
}

bool outOfProcessorTime(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
}
} // namespace

std::string PdfPageProcess::helperPath()
{
    // This library lies in Contents/Frameworks of the bundle (also in the
    // build tree, where the tests run); the helper in Contents/Helpers.
    std::string path = location().path();
    if (path.empty())
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot find the imaging library's own folder");
    return path;
}

void PdfPageProcess::setHelperPathForTesting(const std::string& path)
{
    location().setForTesting(path);
}

PdfPageProcess::PdfPageProcess(const std::string& pdfPath, const PdfPageLimits& limits) : m_Limits(limits)
{
    // poppler opens files by URI, which needs the whole path.
    std::error_code ignored;
    m_PdfPath = std::filesystem::absolute(pdfPath, ignored).string();
    if (m_PdfPath.empty())
        m_PdfPath = pdfPath;
}

PdfPageProcess::~PdfPageProcess()
{
    stop(false);
}

void PdfPageProcess::start()
{
    HelperProcess::Launch launch;
    launch.program = helperPath();
    launch.arguments = {m_PdfPath, std::to_string(m_Limits.addressSpaceBytes)};
    // poppler's complaints go nowhere.
    launch.standardOutput = HelperProcess::Output::Discard;
    launch.standardError = HelperProcess::Output::Discard;
    try
    {
        m_Process = std::make_unique<HelperProcess>(launch);
    }
    catch (const HelperStartError& e)
    {
        throw ImageIOError(ImageIOError::Kind::CannotOpen,
                           std::string("Cannot start the PDF page helper: ") + e.what());
    }
}

void PdfPageProcess::stop(bool kill)
{
    if (!m_Process)
        return;
    m_Process->finish(kill ? std::chrono::milliseconds(0) : kClosingGrace);
    m_Process.reset();
}

void PdfPageProcess::failEnded(const std::string& what)
{
    // It has closed its end: it is ending or gone.
    std::optional<int> status;
    const std::string end = m_Process->howItEnded(kEndPatience, &status);
    stop(true);
    if (!status)
        throw ImageIOError(ImageIOError::Kind::Corrupt, what + ": the drawing process stopped answering");
    const bool outOfTime = outOfProcessorTime(*status);
    throw ImageIOError(outOfTime ? ImageIOError::Kind::TooLarge : ImageIOError::Kind::Corrupt,
                       what + ": the drawing process " + (outOfTime ? "ran out of processor time" : end) +
                           " (a damaged page, or one beyond the limit of " +
                           std::to_string(m_Limits.addressSpaceBytes >> 20) + " MB and " +
                           std::to_string(m_Limits.cpuSeconds) + " s)");
}

PdfPageReply PdfPageProcess::exchange(const PdfPageRequest& request, const std::string& what)
{
    if (!m_Process)
        start();
    PdfPageRequest sent = request;
    sent.cpuSeconds = m_Limits.cpuSeconds;
    if (!m_Process->send(&sent, sizeof sent))
        failEnded(what);
    m_Deadline = Clock::now() + std::chrono::seconds(m_Limits.wallSeconds);

    PdfPageReply reply;
    receive(&reply, sizeof reply, what);
    if (reply.magic != kPdfPageProtocolMagic)
    {
        stop(true);
        throw ImageIOError(ImageIOError::Kind::Corrupt, what + ": the drawing process answered nonsense");
    }
    if (reply.status != PdfPageStatus::Drawn)
    {
        std::string message(std::min<std::uint32_t>(reply.messageLength, 4096), '\0');
        receive(message.data(), message.size(), what);
        if (reply.messageLength > message.size())
            stop(true); // the rest of an overlong text would confuse the next page
        if (reply.status == PdfPageStatus::NotDecodable && request.work == PdfPageWork::ImageSamples)
            return reply;
        throw ImageIOError(reply.status == PdfPageStatus::TooLarge ? ImageIOError::Kind::TooLarge
                                                                   : ImageIOError::Kind::Corrupt,
                           message);
    }
    const std::uint32_t expected = request.work == PdfPageWork::ImageSamples ? 0 : reply.bytesPerPixel;
    if (reply.width != request.width || reply.height != request.height || reply.bytesPerPixel != expected ||
        (request.work == PdfPageWork::Draw && reply.bytesPerPixel != 1 && reply.bytesPerPixel != 3))
    {
        stop(true);
        throw ImageIOError(ImageIOError::Kind::Corrupt, what + ": the drawing process answered nonsense");
    }
    return reply;
}

void PdfPageProcess::receive(void* buffer, std::size_t size, const std::string& what)
{
    switch (m_Process->receive(buffer, size, m_Deadline))
    {
    case HelperProcess::Receipt::Done:
        return;
    case HelperProcess::Receipt::Ended:
    case HelperProcess::Receipt::Killed:
        failEnded(what);
    case HelperProcess::Receipt::TimedOut:
        stop(true);
        throw ImageIOError(ImageIOError::Kind::TooLarge,
                           what + ": it took longer than " + std::to_string(m_Limits.wallSeconds) + " s");
    }
}

std::shared_ptr<PixelBuffer> PdfPageProcess::receiveRows(std::size_t bytes, const Reserve& reserve,
                                                         const std::string& what)
{
    std::shared_ptr<PixelBuffer> pixels;
    try
    {
        pixels = reserve(bytes);
    }
    catch (...)
    {
        // Its rows are on their way: this helper cannot serve another page.
        stop(true);
        throw;
    }
    receive(pixels->data(), bytes, what);
    return pixels;
}

BitmapRef PdfPageProcess::draw(const PdfPageRequest& request, const Reserve& reserve)
{
    const std::string what = "Cannot draw PDF page " + std::to_string(request.pageNumber);
    const PdfPageReply reply = exchange(request, what);
    const std::size_t rowBytes = std::size_t(reply.width) * reply.bytesPerPixel;
    std::shared_ptr<PixelBuffer> pixels = receiveRows(rowBytes * reply.height, reserve, what);
    return Bitmap::create(reply.width, reply.height, reply.bytesPerPixel == 1 ? PixelFormat::Gray8 : PixelFormat::RGB24,
                          rowBytes, std::move(pixels));
}

std::shared_ptr<PixelBuffer> PdfPageProcess::readImageSamples(const PdfPageRequest& request, const Reserve& reserve)
{
    const std::string what = "Cannot read the image of PDF page " + std::to_string(request.pageNumber);
    const PdfPageReply reply = exchange(request, what);
    if (reply.status == PdfPageStatus::NotDecodable)
        return nullptr;
    return receiveRows((std::size_t(reply.width) + 7) / 8 * reply.height, reserve, what);
}
} // namespace platform
