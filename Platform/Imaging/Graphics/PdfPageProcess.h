// The process that draws the pages of one PDF file: our helper wsx-pdfpage,
// run as a HelperProcess (InternalCommon/HelperProcess.h), with an address
// space limit and a processor time limit per page that it sets itself, and a
// limit by the clock that this side enforces (kill and reap).
// Poppler opens the file once in it; pages are drawn as they are asked for.
// A helper that dies or runs out of time is started again for the next page.
#pragma once

#include "InternalCommon/HelperProcess.h"
#include "Platform/Imaging/Graphics/Bitmap.h"
#include "Platform/Imaging/Graphics/PdfPageProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform
{
struct PdfPageLimits
{
    /// Address space of the helper, its libraries included: at most the
    /// budget of one image (PixelBudget), 1152 MiB. Each page gets what its
    /// size needs, within this.
    std::uint64_t addressSpaceBytes = std::uint64_t(1152) << 20;
    /// Processor seconds and seconds by the clock for one page.
    unsigned cpuSeconds = 30;
    unsigned wallSeconds = 60;
};

class PdfPageProcess
{
public:
    PdfPageProcess(const std::string& pdfPath, const PdfPageLimits& limits);
    ~PdfPageProcess();
    PdfPageProcess(const PdfPageProcess&) = delete;
    PdfPageProcess& operator=(const PdfPageProcess&) = delete;

    /// Draws the page as `request` says and returns it as an opaque 8-bit grey
    /// or RGB bitmap whose memory `reserve` gives (it is called with the
    /// number of bytes once the helper has answered). Throws ImageIOError:
    /// Corrupt for a page poppler cannot read or a helper that ended, TooLarge
    /// for a page beyond the memory limit or one that ran out of time.
    using Reserve = std::function<std::shared_ptr<PixelBuffer>(std::size_t bytes)>;
    BitmapRef draw(const PdfPageRequest& request, const Reserve& reserve);
    /// The 1-bit samples of the image `request` names (work ImageSamples),
    /// rows of (width + 7) / 8 bytes, in memory that `reserve` gives; none
    /// when poppler cannot read them without a fault (the page is then to be
    /// drawn). Throws as draw.
    std::shared_ptr<PixelBuffer> readImageSamples(const PdfPageRequest& request, const Reserve& reserve);

    /// Where the helper lies: Contents/Helpers/wsx-pdfpage of the bundle
    /// whose Frameworks folder holds this library.
    static std::string helperPath();
    /// Replaces the helper (tests); "" returns to the bundle's.
    static void setHelperPathForTesting(const std::string& path);

private:
    /// Sends `request` and reads the reply's head: a failure is thrown (but
    /// NotDecodable of an ImageSamples request, which is returned); the
    /// rows follow a reply that says Drawn.
    PdfPageReply exchange(const PdfPageRequest& request, const std::string& what);
    void receive(void* buffer, std::size_t size, const std::string& what);
    std::shared_ptr<PixelBuffer> receiveRows(std::size_t bytes, const Reserve& reserve, const std::string& what);
    void start();
    void stop(bool kill);
    [[noreturn]] void failEnded(const std::string& what);

    std::string m_PdfPath;
    PdfPageLimits m_Limits;
    std::unique_ptr<HelperProcess> m_Process;
    /// When the page being answered must have arrived.
    std::chrono::steady_clock::time_point m_Deadline;
};
} // namespace platform
