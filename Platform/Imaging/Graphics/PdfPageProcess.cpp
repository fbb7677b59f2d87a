#include "Platform/Imaging/Graphics/PdfPageProcess.h"

#include "Platform/Imaging/Graphics/HelperSpawn.h"
#include "Platform/Imaging/Graphics/WholeTransfer.h"
#include "Platform/Imaging/ImageIO/ImageIOError.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

std::mutex& helperPathLock()
{
    static std::mutex lock;
    return lock;
}

std::string& helperPathOverride()
{
    static std::string path;
    return path;
}

// What a helper's end says, for the error text.
std::string describeEnd(int status)
{
    if (WIFSIGNALED(status))
    {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return "ran out of processor time";
        return std::string("ended by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    if (WIFEXITED(status))
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

class Deadline
{
public:
    explicit Deadline(std::chrono::milliseconds left) : m_End(Clock::now() + left) {}
    /// Milliseconds left, 0 when past.
    int remainingMs() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_End - Clock::now()).count();
        return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }

private:
    Clock::time_point m_End;
};

enum class ReadResult
{
    Done,
    Ended,
    TimedOut
};

ReadResult readFully(int fd, void* buffer, std::size_t size, const Deadline& deadline)
{
    auto* at = static_cast<char*>(buffer);
    while (size > 0)
    {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, deadline.remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return ReadResult::TimedOut;
        if (ready < 0)
            return ReadResult::Ended;
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return ReadResult::Ended;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return ReadResult::Done;
}

bool sendFully(int fd, const void* buffer, std::size_t size)
{
    // No SIGPIPE when the helper has gone.
    return platform::transferWhole(static_cast<const char*>(buffer), size, [fd](const char* at, std::size_t left) {
        return ::send(fd, at, left, MSG_NOSIGNAL);
    });
}
} // namespace

std::string PdfPageProcess::helperPath()
{
    {
        std::lock_guard<std::mutex> guard(helperPathLock());
        if (!helperPathOverride().empty())
            return helperPathOverride();
    }
    // This library lies in Contents/Frameworks of the bundle (also in the
    // build tree, where the tests run); the helper in Contents/Helpers.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&PdfPageProcess::helperPath), &info) || !info.dli_fname)
        throw ImageIOError(ImageIOError::Kind::CannotOpen, "Cannot find the imaging library's own folder");
    const std::filesystem::path library = std::filesystem::absolute(info.dli_fname);
    return (library.parent_path().parent_path() / "Helpers" / "wsx-pdfpage").string();
}

void PdfPageProcess::setHelperPathForTesting(const std::string& path)
{
    std::lock_guard<std::mutex> guard(helperPathLock());
    helperPathOverride() = path;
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
    const std::string helper = helperPath();
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw ImageIOError(ImageIOError::Kind::CannotOpen,
                           std::string("Cannot start the PDF page helper: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper's end of the socket is its standard input and output
    // (dup2 clears close-on-exec); poppler's complaints go nowhere.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    clearSignalsForHelper(attributes);

    const std::string addressSpace = std::to_string(m_Limits.addressSpaceBytes);
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(m_PdfPath.c_str()),
                    const_cast<char*>(addressSpace.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    if (failed != 0)
    {
        ::close(sockets[0]);
        throw ImageIOError(ImageIOError::Kind::CannotOpen,
                           "Cannot start the PDF page helper '" + helper + "': " + std::strerror(failed));
    }
    m_Pid = pid;
    m_Socket = sockets[0];
}

void PdfPageProcess::stop(bool kill)
{
    if (m_Socket >= 0)
    {
        ::close(m_Socket);
        m_Socket = -1;
    }
    if (m_Pid < 0)
        return;
    // Without its socket the helper ends at once; give it a moment, then kill.
    if (kill)
        ::kill(m_Pid, SIGKILL);
    int status = 0;
    for (int waited = 0; waited < 200; ++waited)
    {
        const pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
        if (done == m_Pid || (done < 0 && errno != EINTR))
        {
            m_Pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_Pid, SIGKILL);
    while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_Pid = -1;
}

void PdfPageProcess::failEnded(const std::string& what)
{
    ::close(m_Socket);
    m_Socket = -1;
    int status = 0;
    pid_t done = -1;
    // It has closed its end: it is ending or gone.
    for (int waited = 0; waited < 200 && done != m_Pid; ++waited)
    {
        done = ::waitpid(m_Pid, &status, WNOHANG);
        if (done < 0 && errno != EINTR)
            break;
        if (done != m_Pid)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done != m_Pid)
    {
        stop(true);
        throw ImageIOError(ImageIOError::Kind::Corrupt, what + ": the drawing process stopped answering");
    }
    m_Pid = -1;
    const bool outOfTime = WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
    throw ImageIOError(outOfTime ? ImageIOError::Kind::TooLarge : ImageIOError::Kind::Corrupt,
                       what + ": the drawing process " + describeEnd(status) +
                           " (a damaged page, or one beyond the limit of " +
                           std::to_string(m_Limits.addressSpaceBytes >> 20) + " MB and " +
                           std::to_string(m_Limits.cpuSeconds) + " s)");
}

PdfPageReply PdfPageProcess::exchange(const PdfPageRequest& request, const std::string& what)
{
    if (m_Pid < 0)
        start();
    PdfPageRequest sent = request;
    sent.cpuSeconds = m_Limits.cpuSeconds;
    if (!sendFully(m_Socket, &sent, sizeof sent))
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
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - Clock::now()).count();
    switch (readFully(m_Socket, buffer, size, Deadline(std::chrono::milliseconds(std::max<long long>(left, 0)))))
    {
    case ReadResult::Done:
        return;
    case ReadResult::Ended:
        failEnded(what);
    case ReadResult::TimedOut:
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
